"""encoding="auto": the code page a database's texts read most like words in,
chosen from the same pages and by the same score as ``qad export --encoding
auto`` chooses."""

from __future__ import annotations

import re
from functools import lru_cache
from typing import Iterable, List

AUTO = "auto"
# The pages auto chooses from, in the order a tie is settled: the DOS pages
# before the Windows ones, Western before Central European and Cyrillic.
GUESSED_PAGES = ("cp437", "cp850", "cp1252", "cp852", "cp1250", "cp866", "cp1251")
# Records whose texts are looked at: enough to tell the pages apart, read in a blink.
GUESS_RECORDS = 2000
BYTE_VALUES = 256
FIRST_NON_ASCII = 0x80
UNDEFINED = "\ufffd"

# What a character of a word made of text bytes scores.
LETTER_SCORE = 2
CASE_CHANGE_SCORE = -3  # a capital after a small letter, or a small one after two capitals
SYMBOL_SCORE = -4
UNDEFINED_SCORE = -8

WORD_BREAKS = re.compile(rb"[ \t\n\r]+")
HIGH_BYTE = re.compile(rb"[\x80-\xff]")


@lru_cache(maxsize=None)
def page_table(page: str) -> str:
    return bytes(range(BYTE_VALUES)).decode(page, errors="replace")


def word_score(word: str) -> int:
    """What one word scores; ASCII letters count for the case rule only."""
    score = 0
    letters = 0
    last_upper = second_last_upper = last_non_ascii = False
    for c in word:
        if c == UNDEFINED:
            score += UNDEFINED_SCORE
            continue
        non_ascii = ord(c) >= FIRST_NON_ASCII
        if not c.isalpha():
            if non_ascii:
                score += SYMBOL_SCORE
            letters = 0
            continue
        upper = c.isupper()
        if non_ascii:
            score += LETTER_SCORE
        case_change = (upper and letters > 0 and not last_upper) or (
            not upper and letters > 1 and last_upper and second_last_upper
        )
        if case_change and (non_ascii or last_non_ascii):
            score += CASE_CHANGE_SCORE
        second_last_upper, last_upper, last_non_ascii = last_upper, upper, non_ascii
        letters += 1
    return score


def scored_words(texts: Iterable[bytes]) -> List[bytes]:
    """The words that hold a byte above 0x7F: a word of ASCII alone scores
    nothing in any page."""
    return [w for text in texts for w in WORD_BREAKS.split(text) if HIGH_BYTE.search(w)]


def guess_encoding(texts: Iterable[bytes]) -> str:
    """The page the texts read most like words in; the first when they hold
    no byte above 0x7F."""
    words = scored_words(texts)
    if not words:
        return GUESSED_PAGES[0]
    best, best_score = GUESSED_PAGES[0], None
    for page in GUESSED_PAGES:
        table = page_table(page)
        score = sum(word_score("".join(table[b] for b in word)) for word in words)
        if best_score is None or score > best_score:
            best, best_score = page, score
    return best
