// Text inside markup: a page's HTML, a workbook's XML, an SVG image. The
// characters markup reads as its own become references, the same in
// character data and inside an attribute's quotes, and what a markup cannot
// hold at all is written in a form its reader takes.
#ifndef QAD_TOOL_MARKUP_TEXT_H
#define QAD_TOOL_MARKUP_TEXT_H

#include <string>
#include <string_view>

namespace qad::tool {

// Every markup: & < > " as &amp; &lt; &gt; &quot;, and a carriage return
// as &#13;, which a parser would otherwise read as a line feed.
enum class Markup {
  // A page: ' as &#39; too, and NUL (which a page reads as U+FFFD) as
  // U+FFFD; other controls are plain characters to a page.
  Html,
  // A workbook's XML: what XML 1.0 does not allow (controls other than tab
  // and line feed, U+FFFE, U+FFFF) as _xHHHH_, as spreadsheets read it, and
  // the underscore that would start such a sequence as _x005F_, so that the
  // text reads back as it was.
  Sheet,
  // Any other XML: what XML 1.0 does not allow as U+FFFD. Controls a person
  // should see are the caller's to make visible first.
  Xml,
};

// Appends UTF-8 text as markup's character data.
void append_markup_text(std::string& out, std::string_view text, Markup markup);

}  // namespace qad::tool

#endif  // QAD_TOOL_MARKUP_TEXT_H
