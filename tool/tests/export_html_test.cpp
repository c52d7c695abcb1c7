// The HTML page in a real headless Chromium: it loads without a script
// error, counts every row and shows the last one when scrolled to the end
// (only the rows near the screen are in the table), keeps every value as
// text, and sorting and filtering change what is shown. Skipped where
// Chromium is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "qad_runner.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr int kChromiumSeconds = 120;
// Enough rows for the page to read them in two pieces and to draw only some.
constexpr int kRows = 6000;
constexpr char kHostile[] = "</script><b id=\"injected\">x</b> & <!-- ' \"";

// Comes first in the page: every script error and status line is kept.
constexpr char kErrorCatcher[] =
    "<script>window.qadErrors = []; addEventListener('error', function (e) { "
    "qadErrors.push(String(e.message)); });"
    // Every status line the page shows, from the first, as it changes.
    "window.qadStatuses = []; new MutationObserver(function () { "
    "const s = document.getElementById('status'); "
    "if (s && s.textContent && qadStatuses[qadStatuses.length - 1] !== s.textContent) "
    "qadStatuses.push(s.textContent); }).observe(document, "
    "{subtree: true, childList: true, characterData: true});</script>";

// Comes last: waits for each rendering to end, clicks and types as a person
// would, and writes what the table showed into the page.
constexpr char kDriver[] = R"(<script>
(function () {
  const table = document.getElementById('records');
  const status = document.getElementById('status');
  // What the page said once it had read its first piece of rows.
  const result = ['while reading: ' + qadStatuses[0]];
  function drawn() {
    return Array.from(table.tBodies[0].rows).filter(function (r) {
      return r.className !== 'gap'; }).map(function (r) { return r.cells[0].textContent; });
  }
  function note(what) {
    result.push(what + ': ' + table.dataset.shown + ' ' + drawn().slice(0, 3).join('|'));
  }
  const steps = [
    function () {
      note('loaded');
      result.push('once read: ' + status.textContent);
      table.tHead.rows[0].cells[1].click();
    },
    function () { note('amount up'); table.tHead.rows[0].cells[1].click(); },
    function () { note('amount down'); table.tHead.rows[0].cells[2].click(); },
    function () { note('date up'); table.tHead.rows[0].cells[3].click(); },
    function () {
      note('time up');
      result.push('rows in the table: ' + (drawn().length < 200));
      scrollTo(0, document.documentElement.scrollHeight);
    },
    function () {
      result.push('at the end: ' + drawn().slice(-2).join('|'));
      const filter = document.getElementById('filter');
      filter.value = 'ROW 7';
      filter.dispatchEvent(new Event('input'));
    },
    function () {
      note('filtered');
      result.push('right-aligned: ' + Array.from(table.tHead.rows[0].cells).map(function (c) {
        return getComputedStyle(c).textAlign === 'right'; }).join(','));
      result.push('injected: ' + (document.getElementById('injected') !== null));
      result.push('errors: ' + qadErrors.length + ' ' + qadErrors.join('; '));
    },
  ];
  // The page has caught up with the scrolling once no empty row stands in
  // for rows on the screen.
  function screenDrawn() {
    return Array.from(table.tBodies[0].rows).every(function (r) {
      if (r.className !== 'gap') return true;
      const box = r.getBoundingClientRect();
      return box.bottom <= 0 || box.top >= innerHeight;
    });
  }
  let step = 0;
  function wait() {
    if (table.dataset.state !== 'done' || !screenDrawn()) return setTimeout(wait, 50);
    steps[step++]();
    if (step < steps.length) return setTimeout(wait, 300);
    const out = document.createElement('pre');
    out.id = 'qad-result';
    out.textContent = '\n' + result.join('\n') + '\n';
    document.body.appendChild(out);
  }
  setTimeout(wait, 50);
})();
</script>)";

writer::Database rows_to_show() {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::money("Amount", true), Field::date("Born"),
               Field::time("Call")};
  db.settings.date_style = 4;  // d/m/yy
  db.settings.time_style = 1;  // 2:30 pm
  db.settings.decimal_style = 2;
  db.settings.currency_pos = 2;
  for (int i = 0; i < kRows; ++i) {
    const int amount = (i * 7919) % 100000;  // a mix, with grouped amounts
    db.records.push_back({"row " + std::to_string(i), std::to_string(amount) + ".5",
                          std::to_string(1950 + i % 60) + "/" + std::to_string(1 + i % 12) + "/" +
                              std::to_string(1 + i % 28),
                          std::to_string(i % 24) + ":" + std::to_string(10 + i % 50)});
  }
  db.records.push_back({kHostile, "", "", ""});
  return db;
}

std::string page_under_test(const std::string& page) {
  std::string driven = page;
  const size_t head = driven.find("<head>");
  const size_t end = driven.rfind("</body>");
  EXPECT_NE(head, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  driven.insert(end, kDriver);
  driven.insert(head + 6, kErrorCatcher);
  return driven;
}

// What the driver wrote, from the page Chromium dumps once its timers ran.
std::string run_in_chromium(const TempDir& dir, const std::string& page) {
  const std::string flags =
      std::string(
          " --headless --disable-gpu --no-first-run --disable-background-networking "
          "--disable-component-update --disable-sync --virtual-time-budget=60000 "
          "--dump-dom --user-data-dir=") +
      shell_quoted(dir.path("profile")) + (geteuid() == 0 ? " --no-sandbox" : "");
  const RunResult run = run_shell("timeout " + std::to_string(kChromiumSeconds) + " " + kChromium +
                                      flags + " " + shell_quoted("file://" + page),
                                  dir);
  EXPECT_EQ(run.code, 0) << run.err;
  const size_t start = run.out.find("<pre id=\"qad-result\">");
  const size_t stop = run.out.find("</pre>", start);
  if (start == std::string::npos || stop == std::string::npos) return "no result: " + run.err;
  return run.out.substr(start, stop - start);
}

TEST(ExportHtml, ThePageShowsSortsAndFiltersEveryRowInChromium) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
  TempDir dir;
  const std::string out = dir.path("p.html");
  const RunResult run =
      run_qad({"export", save_db(dir, "p.qad", rows_to_show()), "-f", "html", "-o", out}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string page = read_file(out);
  EXPECT_EQ(page.find("src="), std::string::npos) << "the page loads nothing from outside";
  EXPECT_EQ(page.find("<b id="), std::string::npos);
  write_file(dir.path("driven.html"), page_under_test(page));

  // Amounts shown with a decimal comma and "," groups ("12,345,50$"), dates
  // d/m/yy and 12-hour times sort by what they are, empty ones last; the
  // filter keeps the order.
  EXPECT_EQ(run_in_chromium(dir, dir.path("driven.html")),
            "<pre id=\"qad-result\">\n"
            "while reading: reading 5000 of 6001 rows\n"
            "loaded: 6001 row 0|row 1|row 2\n"
            "once read: 6001 of 6001 rows\n"
            "amount up: 6001 row 0|row 543|row 1086\n"
            "amount down: 6001 row 5531|row 4988|row 4445\n"
            "date up: 6001 row 0|row 420|row 840\n"
            "time up: 6001 row 0|row 600|row 1200\n"
            "rows in the table: true\n"
            "at the end: row 5999|&lt;/script&gt;&lt;b id=\"injected\"&gt;x&lt;/b&gt; &amp; "
            "&lt;!-- ' \"\n"
            "filtered: 111 row 768|row 720|row 72\n"
            "right-aligned: false,true,true,true\n"
            "injected: false\n"
            "errors: 0 \n");
}

}  // namespace
}  // namespace qad::tool::testing
