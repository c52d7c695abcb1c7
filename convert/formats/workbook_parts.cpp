/*
 * Builds the XML text of a spreadsheet package as strings; nothing here writes to the zip or keeps
 * state between calls. The parts refer to one another by number and path, so these functions must
 * agree: a sheet's position gives its file name, its relationship id and its sheetId, and a number
 * format's position gives its format id and its cell style. Sheet names, column counts and row
 * counts come in as SheetSummary, whose rows must be final before the workbook, the tail or the
 * last form of a head is made from it. Text from callers that may hold markup characters goes
 * through one escaping helper, while fixed names and types are joined in as they are.
 */
#include "workbook_parts.h"

#include "markup_text.h"
#include "sheet_xml.h"

namespace qad::tool {
namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelationshipsNamespace[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPackageRelationshipsNamespace[] =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kContentTypePrefix[] = "application/vnd.openxmlformats-officedocument.";
constexpr uint32_t kFirstCustomFormatId = 164;  // the ids below are built in
// A spreadsheet measures a column in characters of its default font, plus
// 5 pixels of padding at 7 pixels a character, kept in 256ths.
constexpr double kColumnPadding = 182.0 / 256;

// The value passes through a signed 64-bit integer, so it must not exceed INT64_MAX; the counts
// and ids used here stay far below that.
std::string to_text(uint64_t value) {
  std::string out;
  append_integer(out, static_cast<int64_t>(value));
  return out;
}

// Needed for number formats as well as names: a currency symbol stands in double quotes inside its
// format, and these would otherwise end the formatCode attribute.
std::string escaped(const std::string& text) {
  std::string out;
  append_markup_text(out, text, Markup::Sheet);
  return out;
}

// "A1:G40", over every cell of the sheet.
std::string cell_range(const SheetSummary& sheet) {
  // Without columns, columns - 1 would wrap around to a huge index, so the range falls back to a
  // single cell.
  if (sheet.columns == 0) return "A1";
  // Column names count from 0 and rows from 1 with the header included: 7 columns and 40 rows give
  // index 6, G, and so A1:G40.
  return "A1:" + column_name(sheet.columns - 1) + to_text(sheet.rows);
}

// Type and target go in unescaped, so they must hold no markup characters. An id has to be unique
// within its own relationships part, not across the package.
std::string relationship(size_t id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"rId" + to_text(id) + "\" Type=\"" + type + "\" Target=\"" + target +
         "\"/>";
}

std::string override_type(const std::string& part, const std::string& type) {
  return "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
}

}  // namespace

// The index counts from 0 and the file from 1. workbook_relationships spells the same path
// relative to xl/, so a change here must be made there too.
std::string sheet_part_name(size_t index) {
  return "xl/worksheets/sheet" + to_text(index + 1) + ".xml";
}

// The two defaults cover the .rels files and plain XML; each other part needs an override with its
// exact type, so a part added to the package needs a line here as well.
std::string content_types(size_t sheets) {
  const std::string office = kContentTypePrefix;
  std::string out = kDeclaration;
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  out += override_type("xl/workbook.xml", office + "spreadsheetml.sheet.main+xml");
  for (size_t i = 0; i < sheets; ++i)
    out += override_type(sheet_part_name(i), office + "spreadsheetml.worksheet+xml");
  out += override_type("xl/styles.xml", office + "spreadsheetml.styles+xml");
  out += override_type("docProps/core.xml",
                       "application/vnd.openxmlformats-package.core-properties+xml");
  out += override_type("docProps/app.xml", office + "extended-properties+xml");
  return out + "</Types>";
}

// Targets are relative to the package root, because this part is stored as _rels/.rels.
std::string package_relationships() {
  const std::string office = kRelationshipsNamespace;
  std::string out = kDeclaration;
  out += "<Relationships xmlns=\"" + std::string(kPackageRelationshipsNamespace) + "\">";
  out += relationship(1, office + "/officeDocument", "xl/workbook.xml");
  out += relationship(2, std::string(kPackageRelationshipsNamespace) + "/metadata/core-properties",
                      "docProps/core.xml");
  out += relationship(3, office + "/extended-properties", "docProps/app.xml");
  return out + "</Relationships>";
}

std::string workbook_relationships(size_t sheets) {
  const std::string office = kRelationshipsNamespace;
  std::string out = kDeclaration;
  out += "<Relationships xmlns=\"" + std::string(kPackageRelationshipsNamespace) + "\">";
  // Sheet i gets rId i + 1, the id that workbook_xml puts in its r:id; targets are relative to
  // xl/, where the workbook lies.
  for (size_t i = 0; i < sheets; ++i)
    out += relationship(i + 1, office + "/worksheet", "worksheets/sheet" + to_text(i + 1) + ".xml");
  // Styles take the id after the last sheet, which leaves the sheets' numbering undisturbed: with
  // two sheets they are rId3.
  out += relationship(sheets + 1, office + "/styles", "styles.xml");
  return out + "</Relationships>";
}

std::string workbook_xml(const std::vector<SheetSummary>& sheets) {
  std::string out = kDeclaration;
  out += "<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
         kRelationshipsNamespace + "\"><bookViews><workbookView activeTab=\"0\"/></bookViews>";
  out += "<sheets>";
  for (size_t i = 0; i < sheets.size(); ++i)
    out += "<sheet name=\"" + escaped(sheets[i].name) + "\" sheetId=\"" + to_text(i + 1) +
           "\" r:id=\"rId" + to_text(i + 1) + "\"/>";
  out += "</sheets>";
  // Sheets without columns have no filter, and a list of no names is left out.
  if (sheets.empty() || sheets.front().columns == 0) return out + "</workbook>";
  // The first sheet's columns decide for the rest, which holds as the writer gives its sheets one
  // shared layout; a later sheet with no columns would make columns - 1 wrap around.
  out += "<definedNames>";
  for (size_t i = 0; i < sheets.size(); ++i) {
    const SheetSummary& sheet = sheets[i];
    // The filter's range, as a formula names it: 'Records 2'!$A$1:$G$40.
    const std::string last = column_name(sheet.columns - 1);
    // localSheetId is the sheet's position from 0, unlike sheetId, which starts at 1. The range
    // must cover the same cells as the autoFilter in sheet_tail.
    out += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + to_text(i) +
           "\" hidden=\"1\">" + escaped("'" + sheet.name + "'") + "!$A$1:$" + last + "$" +
           to_text(sheet.rows) + "</definedName>";
  }
  out += "</definedNames>";
  return out + "</workbook>";
}

std::string styles_xml(const std::vector<std::string>& number_formats) {
  std::string out = kDeclaration;
  out += "<styleSheet xmlns=\"" + std::string(kMainNamespace) + "\">";
  if (!number_formats.empty()) {
    out += "<numFmts count=\"" + to_text(number_formats.size()) + "\">";
    // Format i gets id 164 + i, so the third is 166; the cell styles below refer to it by that id.
    for (size_t i = 0; i < number_formats.size(); ++i)
      out += "<numFmt numFmtId=\"" + to_text(kFirstCustomFormatId + i) + "\" formatCode=\"" +
             escaped(number_formats[i]) + "\"/>";
    out += "</numFmts>";
  }
  out +=
      "<fonts count=\"2\">"
      "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "</cellStyleXfs>";
  // A cell names its style by position in this list, so the order must match kPlainStyle,
  // kHeaderStyle and kFirstFormatStyle. Three formats make a count of 5, the last being style 4.
  out += "<cellXfs count=\"" + to_text(kFirstFormatStyle + number_formats.size()) + "\">";
  out += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  out += "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>";
  // Format i lands at position 2 + i, the number the writer's style_of has already put in cells;
  // reordering the formats would change how those cells are shown.
  for (size_t i = 0; i < number_formats.size(); ++i)
    out += "<xf numFmtId=\"" + to_text(kFirstCustomFormatId + i) +
           "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
  out +=
      "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</cellStyles>";
  return out + "</styleSheet>";
}

std::string app_properties(const std::vector<SheetSummary>& sheets) {
  std::string out = kDeclaration;
  // The heading vector has size 2 because it holds one pair, a label and its count; that count and
  // the size of the titles vector must equal the number of names appended below.
  out +=
      "<Properties "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>qad</Application><HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
      "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
      to_text(sheets.size()) +
      "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
      to_text(sheets.size()) + "\" baseType=\"lpstr\">";
  for (const SheetSummary& sheet : sheets)
    out += "<vt:lpstr>" + escaped(sheet.name) + "</vt:lpstr>";
  return out + "</vt:vector></TitlesOfParts></Properties>";
}

std::string core_properties(std::time_t created) {
  std::tm utc{};
  // The time is broken down as UTC because the stamp ends in Z.
  gmtime_r(&created, &utc);
  // The sample text sizes the buffer: 20 characters and the closing NUL, which strftime needs room
  // for too.
  char stamp[sizeof "2000-01-01T00:00:00Z"];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string out = kDeclaration;
  out +=
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
      std::string(stamp) + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
      stamp + "</dcterms:modified></cp:coreProperties>";
  return out;
}

// The writer calls this twice per sheet: first with the largest values, to learn how much room to
// reserve, then with the real ones and that length as padded_length, so that the head fills the
// room exactly.
std::string sheet_head(const SheetSummary& sheet, bool selected, const std::vector<size_t>& widths,
                       size_t padded_length) {
  std::string out = kDeclaration;
  out += "<worksheet xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
         kRelationshipsNamespace + "\">";
  out += "<dimension ref=\"" + cell_range(sheet) + "\"/>";
  // The workbook opens on tab 0, so the writer selects just the first sheet; it measures the
  // longest head with the selected form, which is the longer one.
  out += selected ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
                  : "<sheetViews><sheetView workbookViewId=\"0\">";
  out +=
      "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
      "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/></sheetView></sheetViews>"
      "<sheetFormatPr defaultRowHeight=\"15\"/>";
  if (!widths.empty()) {
    out += "<cols>";
    for (size_t i = 0; i < widths.size(); ++i) {
      const std::string column = to_text(i + 1);
      out += "<col min=\"" + column + "\" max=\"" + column + "\" width=\"";
      // A width of 10 characters is written as 10.7109375, since 182 / 256 is 0.7109375.
      append_double(out, static_cast<double>(widths[i]) + kColumnPadding);
      out += "\" customWidth=\"1\"/>";
    }
    out += "</cols>";
  }
  constexpr std::string_view kRowsStart = "<sheetData>";
  // Padding goes before the sheetData tag, whose 11 bytes are counted in: 900 bytes so far and a
  // padded length of 1000 add 89 spaces. Comparing sums keeps the subtraction from wrapping
  // around; a head already long enough is left as it is, never cut.
  if (out.size() + kRowsStart.size() < padded_length)
    out.append(padded_length - out.size() - kRowsStart.size(), ' ');
  return out += kRowsStart;
}

std::string sheet_tail(const SheetSummary& sheet) {
  std::string out = "</sheetData>";
  // The format fixes the order of elements, so the filter must follow the rows and precede the
  // margins.
  if (sheet.columns > 0) out += "<autoFilter ref=\"" + cell_range(sheet) + "\"/>";
  return out +
         "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/></worksheet>";
}

}  // namespace qad::tool
