// HTML: one self-contained page to open in a browser. Above the table, the
// database's name, version, record count and display settings; the table's
// number, money, date and time columns are right-aligned; a click on a
// heading sorts by that column, a filter box keeps the rows holding a text.
//
// The rows go out as they come, as JSON inside the page in pieces of rows
// (every "<" escaped, so no value can end the script), each with the sort
// keys of its number, money, date and time values after its values. The
// page's script keeps only the rows near the screen in the table, so that a
// few hundred thousand rows never hold the page up; nothing outside the file
// is loaded.
#include <charconv>
#include <cmath>

#include "flush_or_fail.h"
#include "json_text.h"
#include "markup_text.h"
#include "pending_text.h"
#include "row_writer.h"
#include "sort_key.h"

namespace qad::tool {
namespace {

// The script measures one drawn row and multiplies that height to size the empty rows standing in
// for those off the screen. The fixed line height, the unwrapped text and the gap row without
// padding or border keep that sum right, so a rule that lets rows differ in height would make
// scrolling drift. The text goes into the page unescaped and must not contain a closing style tag;
// as a raw string it passes the backslashes of the arrow characters on to the CSS.
constexpr char kStyle[] = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: .1em 1em; margin: 0 0 1em; }
dl.facts dt { color: #666; }
dl.facts dd { margin: 0; }
.bar { margin: 0 0 .6em; }
.bar input { font: inherit; padding: .2em .4em; width: 20em; }
.bar span { margin-left: 1em; color: #666; }
table { border-collapse: collapse; table-layout: fixed; }
th, td { border: 1px solid #ddd; padding: 0 .5em; line-height: 22px; height: 22px;
  white-space: pre; overflow: hidden; text-overflow: ellipsis; }
th { background: #f3f3f3; cursor: pointer; user-select: none; position: sticky; top: 0; }
th[aria-sort=ascending]::after { content: " \25B2"; }
th[aria-sort=descending]::after { content: " \25BC"; }
tr.gap td { padding: 0; border: 0; }
.num { text-align: right; }
)";

// Only the rows on the screen and a few around it are in the table, between
// two empty rows as tall as the rows above and below them: the page costs the
// same for a thousand rows as for a million. Reading the rows' pieces,
// sorting and filtering work on the rows as data, in slices, so that the
// page answers meanwhile.
constexpr char kScript[] = R"(
(function () {
  'use strict';
  const AROUND = 30;     // rows drawn above and below the screen
  const SLICE = 20000;   // rows the filter looks at before the page may answer again
  const RUN = 4096;      // rows sorted at once before the runs are merged
  const RUN_COMPARES = 12;  // comparisons a row of a run costs, about log2(RUN)
  const COMPARES = 100000;  // comparisons a sort does before the page may answer again
  const WIDEST = 40;     // characters a column is wide at most; longer values end in "..."
  const table = document.getElementById('records');
  const body = table.tBodies[0];
  const heads = Array.from(table.tHead.rows[0].cells);
  const count = heads.length;
  const keyAt = [];
  let keys = count;
  heads.forEach(function (th, i) { keyAt[i] = th.dataset.key ? keys++ : -1; });
  const pieces = Array.from(document.querySelectorAll('script.qad-rows'));
  const rows = [];
  let reading = true, anew = false;
  const status = document.getElementById('status');
  // Written on this script, after the rows: known before the first piece is read.
  const total = Number(document.currentScript.dataset.rows);
  const filter = document.getElementById('filter');
  const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});
  let texts = null;
  let shown = rows;
  let sortColumn = -1, sortUp = true, pass = 0;
  let rowHeight = 0, drawnFirst = -1, drawnEnd = -1;

  // Fixed widths, from the longest value of each column, keep the columns
  // still while other rows scroll into the table.
  const widths = heads.map(function (th) { return th.textContent.length + 2; });
  const cols = heads.map(function () { return document.createElement('col'); });
  table.insertBefore(document.createElement('colgroup'), table.tHead).append(...cols);

  function widen(list) {
    for (const row of list)
      for (let c = 0; c < count; c++)
        if (row[c] !== null && row[c].length > widths[c]) widths[c] = row[c].length;
    let total = 0;
    for (let c = 0; c < count; c++) {
      const width = Math.min(widths[c], WIDEST) + 2;
      total += width;
      cols[c].style.width = width + 'ch';
    }
    table.style.width = total + 'ch';
  }

  // One piece of rows at a time, so that reading the rows' JSON never holds
  // the page up; the rows read so far are shown, sorted and filtered at once.
  function readPiece() {
    const piece = pieces.shift();
    const list = JSON.parse(piece.textContent);
    piece.remove();
    for (const row of list) rows.push(row);
    widen(list);
    reading = pieces.length > 0;
    if (reading) setTimeout(readPiece, 0);
    apply();
  }

  function gap(height) {
    const tr = document.createElement('tr');
    tr.className = 'gap';
    const td = tr.insertCell();
    td.colSpan = count;
    td.style.height = height + 'px';
    return tr;
  }

  function line(row) {
    const tr = document.createElement('tr');
    for (let c = 0; c < count; c++) {
      const td = tr.insertCell();
      if (keyAt[c] >= 0) td.className = 'num';
      const text = row[c];
      if (text === null) continue;
      if (text.length > WIDEST || text.includes('\n')) td.title = text;
      td.textContent = text.replace(/[\r\n]+/g, ' ');
    }
    return tr;
  }

  function rangeOnScreen() {
    if (!rowHeight) return [0, Math.min(shown.length, 2 * AROUND)];
    const top = body.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(-top / rowHeight) - AROUND);
    const end = Math.min(shown.length, first + Math.ceil(innerHeight / rowHeight) + 2 * AROUND);
    return [Math.min(first, end), end];
  }

  function draw() {
    const [first, end] = rangeOnScreen();
    if (first === drawnFirst && end === drawnEnd) return;
    drawnFirst = first;
    drawnEnd = end;
    const part = document.createDocumentFragment();
    if (first > 0) part.appendChild(gap(first * rowHeight));
    for (let i = first; i < end; i++) part.appendChild(line(shown[i]));
    if (end < shown.length) part.appendChild(gap((shown.length - end) * rowHeight));
    body.replaceChildren(part);
    if (!rowHeight && end > first) {
      rowHeight = body.rows[0].getBoundingClientRect().height;
      drawnFirst = -1;
      draw();
    }
  }

  function say(text) {
    status.textContent = text;
  }

  function show(mine, list) {
    if (mine !== pass) return;
    if (sortColumn < 0) return display(list);
    say('sorting ' + list.length + ' rows');
    sortInSlices(list === rows ? rows.slice() : list, mine, display);
  }

  function display(list) {
    shown = list;
    // A list sorted or filtered anew starts at its first row, where the table
    // starts; rows read meanwhile leave the page where it was.
    if (anew && table.getBoundingClientRect().top < 0) table.scrollIntoView();
    anew = false;
    drawnFirst = -1;
    draw();
    table.dataset.shown = shown.length;
    say(reading ? 'reading ' + rows.length + ' of ' + total + ' rows' +
                      (shown.length < rows.length ? '; ' + shown.length + ' match' : '')
                : shown.length + ' of ' + rows.length + ' rows');
    table.dataset.state = reading ? 'reading' : 'done';
  }

  // A stable merge sort that does about COMPARES comparisons at a time and
  // goes on in a later task: runs of RUN rows sorted by the built-in sort,
  // then merged in pairs, twice as long each round.
  function sortInSlices(list, mine, then) {
    const n = list.length;
    let from = list, to = new Array(n);
    let sorted = 0, width = RUN, lo = 0, mid = 0, hi = 0, i = 0, j = 0, k = 0, merging = false;
    function work() {
      for (let budget = COMPARES; budget > 0;) {
        if (sorted < n) {
          const end = Math.min(sorted + RUN, n);
          const run = from.slice(sorted, end).sort(compare);
          for (let r = 0; r < run.length; r++) from[sorted + r] = run[r];
          budget -= run.length * RUN_COMPARES;
          sorted = end;
        } else if (width >= n) {
          return true;
        } else if (!merging && lo >= n) {
          [from, to] = [to, from];
          width *= 2;
          lo = 0;
        } else {
          if (!merging) {
            mid = Math.min(lo + width, n);
            hi = Math.min(lo + 2 * width, n);
            i = lo, j = mid, k = lo, merging = true;
          }
          for (; k < hi && budget > 0; budget--)
            to[k++] = j >= hi || (i < mid && compare(from[i], from[j]) <= 0) ? from[i++] : from[j++];
          if (k === hi) merging = false, lo = hi;
        }
      }
      return false;
    }
    (function slice() {
      if (mine !== pass) return;
      if (work()) return then(from);
      setTimeout(slice, 0);
    })();
  }

  function compare(a, b) {
    const k = keyAt[sortColumn];
    let d;
    if (k >= 0) {
      const x = a[k], y = b[k];
      if (x === null || y === null) return (x === null) - (y === null);
      d = x - y;
    } else {
      d = collator.compare(a[sortColumn], b[sortColumn]);
    }
    return sortUp ? d : -d;
  }

  function textOf(i) {
    if (!texts) texts = new Array(rows.length);
    if (texts[i] === undefined) texts[i] = rows[i].slice(0, count).join('\u0001').toLowerCase();
    return texts[i];
  }

  function apply() {
    const mine = ++pass;
    const term = filter.value.trim().toLowerCase();
    table.dataset.state = 'working';
    if (!term) return show(mine, rows);
    const kept = [];
    let next = 0;
    (function slice() {
      if (mine !== pass) return;
      const end = Math.min(next + SLICE, rows.length);
      for (; next < end; next++)
        if (textOf(next).includes(term)) kept.push(rows[next]);
      if (next === rows.length) return show(mine, kept);
      say('filtering: ' + next + ' of ' + rows.length + ' rows looked at');
      setTimeout(slice, 0);
    })();
  }

  heads.forEach(function (th, i) {
    th.addEventListener('click', function () {
      sortUp = sortColumn === i ? !sortUp : true;
      sortColumn = i;
      heads.forEach(function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', sortUp ? 'ascending' : 'descending');
      anew = true;
      apply();
    });
  });
  let waiting = 0;
  filter.addEventListener('input', function () {
    table.dataset.state = 'working';
    clearTimeout(waiting);
    waiting = setTimeout(function () {
      anew = true;
      apply();
    }, 150);
  });
  addEventListener('scroll', draw, {passive: true});
  addEventListener('resize', function () { drawnFirst = -1; draw(); });
  readPiece();
})();
)";

// The rows go out in pieces of JSON, each read by the page on its own.
constexpr size_t kRowsAPiece = 5000;
// The script finds the pieces by this class name. The JSON type keeps the browser from running
// them, so they stay plain text until the script parses them. The bracket opens an array that
// kPieceEnd closes; with no row between them the two still make a valid empty array.
constexpr char kPieceStart[] = "<script class=\"qad-rows\" type=\"application/json\">[";
constexpr char kPieceEnd[] = "\n]</script>\n";

// A JSON string that can stand inside a script element: no "<" to start
// "</script>" or "<!--".
void append_script_string(std::string& out, std::string_view text) {
  // Remembers where this string begins, so that the replacement leaves alone the tags already in
  // out, such as the opening tag of the piece.
  const size_t start = out.size();
  append_json_string(out, text);
  for (size_t at = out.find('<', start); at != std::string::npos; at = out.find('<', at))
    out.replace(at, 1, "\\u003c");
}

// Writes a sort key as a JSON number. A missing key becomes null, and so does an infinity or a
// NaN, for which JSON has no notation and which would make the whole piece fail to parse.
void append_key(std::string& out, const std::optional<double>& key) {
  if (!key || !std::isfinite(*key)) {
    out += "null";
    return;
  }
  char text[32];
  // Gives the shortest digits that read back as the same double, with a point as decimal separator
  // whatever the locale. That takes at most 24 characters, so the buffer of 32 cannot run out. No
  // terminating zero is written, hence the append up to written.ptr.
  const auto written = std::to_chars(text, text + sizeof text, *key);
  out.append(text, written.ptr);
}

// Builds the page in a fixed order: begin writes everything up to the opening of the first piece
// of rows, each row adds one JSON array to the open piece, and end closes the piece and adds the
// script. The calls must come in that order, begin and end once each, because every one continues
// the text where the last stopped. Columns and options are kept as copies for use by later calls,
// while the stream is only referred to.
class HtmlWriter : public RowWriter {
 public:
  HtmlWriter(const WriterOptions& options, std::ostream& out)
      : out_(out), pending_(out), options_(options) {}

  void begin(const std::vector<OutColumn>& columns) override {
    // Kept for row, which takes from the columns both how many values to write and which of them
    // have a sort key.
    columns_ = columns;
    std::string& page = pending_.text();
    page += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    // The title, the facts and the headings come from outside this code, so each passes through
    // append_markup_text before it enters the page.
    append_markup_text(page, options_.title, Markup::Html);
    page += "</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n<h1>";
    append_markup_text(page, options_.title, Markup::Html);
    page += "</h1>\n<dl class=\"facts\">\n";
    for (const auto& [name, value] : options_.source_facts) {
      page += "<dt>";
      append_markup_text(page, name, Markup::Html);
      page += "</dt><dd>";
      append_markup_text(page, value, Markup::Html);
      page += "</dd>\n";
    }
    // The script looks up the ids filter, status and records, so a change here needs the same
    // change there. The table body starts out empty because the script draws the rows.
    page +=
        "</dl>\n<div class=\"bar\"><input id=\"filter\" type=\"search\" placeholder=\"Filter "
        "rows\" aria-label=\"Filter rows\"><span id=\"status\"></span></div>\n"
        "<table id=\"records\">\n<thead><tr>";
    for (const OutColumn& column : columns_) {
      // The data-key attribute tells the script that rows carry a key for this column, and it
      // numbers the keys in heading order after the values. The test must therefore be the same as
      // the one in row. With keys for the first and third of three columns, a row is v0, v1, v2,
      // k0, k2, and the script looks for the keys at 3 and 4 and finds none for the second column.
      page += has_sort_key(column) ? "<th class=\"num\" data-key=\"1\">" : "<th>";
      append_markup_text(page, column.header, Markup::Html);
      page += "</th>";
    }
    page += "</tr></thead>\n<tbody></tbody>\n</table>\n";
    // Opened before any row is known, so that a result without rows still has one piece: the
    // script takes the first piece without checking that there is one.
    page += kPieceStart;
  }

  void row(const std::vector<OutValue>& values) override {
    std::string& text = pending_.text();
    // Tested before a row is added and not after, so a new piece starts only when there is a row
    // to put in it: 5000 rows make one piece, 5001 make two.
    if (rows_in_piece_ == kRowsAPiece) {
      text += kPieceEnd;
      text += kPieceStart;
      rows_in_piece_ = 0;
    }
    // The comma goes before each row but the first of its piece, since a JSON array may not end in
    // a comma. The same expression counts the row.
    text += rows_in_piece_++ ? ",\n[" : "\n[";
    ++rows_;
    // Runs over the columns, not the values: a short row is filled up with null and surplus values
    // are dropped. Otherwise the keys that follow would not be at the positions the script works
    // out from the headings.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) text += ',';
      // Null stands for a value that is absent or not set, which the page draws as an empty cell;
      // an empty text is written as an empty JSON string and stays distinct in the data.
      const OutValue* value = i < values.size() && values[i] ? &values[i] : nullptr;
      if (value)
        append_script_string(text, **value);
      else
        text += "null";
    }
    // A second pass, because all keys must follow all values. A column without a key adds nothing
    // here, not even null.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!has_sort_key(columns_[i])) continue;
      const bool given = i < values.size() && values[i];
      text += ',';
      // A value that is not given gets the key null. The script's comparison places null keys
      // after the others whether the order is ascending or descending.
      append_key(text, given ? sort_key(columns_[i], options_.settings, *values[i]) : std::nullopt);
    }
    text += ']';
    // Called once the row's bracket is closed, so the pending text ends at a whole row.
    pending_.row_done();
  }

  void end() override {
    std::string& page = pending_.text();
    page += kPieceEnd;
    // The total is known only now, after the last row, so it travels as an attribute of the script
    // element, where the script reads it before it parses the first piece.
    page += "<script data-rows=\"" + std::to_string(rows_) + "\">";
    // The script must come after the table, the filter box and the pieces, since it looks them up
    // as soon as the browser reaches it. There each sort, filter change or newly read piece raises
    // a pass number, and work in slices stops when it finds its own number outdated. New work that
    // runs over several slices has to make the same check, or an old result could replace a newer
    // one.
    page += kScript;
    page += "</script>\n</body>\n</html>\n";
    // Must come before the flush, so that the check for a failed write covers the end of the page
    // too.
    pending_.write();
    flush_or_fail(out_);
  }

 private:
  // Held by reference: the stream must outlive the writer.
  std::ostream& out_;
  PendingText pending_;
  WriterOptions options_;
  std::vector<OutColumn> columns_;
  // Rows in the open piece, from 0 to kRowsAPiece; it decides both the comma before a row and the
  // start of a new piece.
  size_t rows_in_piece_ = 0;
  uint64_t rows_ = 0;  // in all, for the status line while the page reads them
};

}  // namespace

std::unique_ptr<RowWriter> make_html_writer(const WriterOptions& options, std::ostream& out) {
  return std::make_unique<HtmlWriter>(options, out);
}

}  // namespace qad::tool
