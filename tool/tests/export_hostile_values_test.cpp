// Hostile values through every format, each output read back by the program
// it is made for: every control byte, markup of each format, and quotes that
// would end an SQL string early must come back as the values they are, with
// no statement, element or cell more than the records give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "markup_text.h"
#include "qad_runner.h"
#include "sheet_xml.h"

namespace qad::tool::testing {
namespace {

using writer::Field;

// Exports databases whose values, column names or file name could break an output format, and
// reads the results back with Python scripts, sqlite3, pandoc and a PostgreSQL server. The
// HostileValues fixture saves one database, the expected rows as hex and the reading script, and
// its tests export and compare. The NotUtf8 tests follow bytes that are not UTF-8 through the
// formats, and the SqlNames tests check the column and name limits of the SQL dialects. The last
// tests call append_markup_text directly, without running qad.
constexpr char kDelete = '\x7F';
// The loop over control bytes stops below this value, so 0x7F, a control byte above the printable
// ones, is added on its own.
constexpr int kFirstPrintable = 0x20;

// Read as latin1, so that each stored byte is the character of its value.
std::vector<std::string> hostile_values() {
  std::vector<std::string> values;
  // The byte is appended as a char, not as part of a C string, so the NUL of the first value is
  // kept. The letters on both sides keep a reader that trims the ends from hiding a lost byte.
  for (int c = 0; c < kFirstPrintable; ++c) values.push_back(std::string("a") + char(c) + "b");
  values.push_back(std::string("a") + kDelete + "b");
  // The literal with \x9B is split in two because a hex escape takes every hex digit after it:
  // joined, the 2 would become part of the escape. These twelve values follow the 33 with a
  // control byte, so there are 45 in all.
  for (const char* value : {
           "'); DROP TABLE victim; --",
           "\\'); DROP TABLE victim; --",
           "x|y",
           "x\\|y",
           "x\\\\|y|z",
           "<script>alert(1)</script>",
           "<img src=x onerror=alert(1)>",
           "</script><script>alert(1)</script><!--",
           "*em* _u_ `code` [l](javascript:alert(1)) ![i](x) ~~s~~ $m$ # h &amp; &lt;b&gt;",
           "=1+1",
           "\xE9\x9B"
           "2J",
           "one\r\ntwo\rthree\nfour",
       })
    values.push_back(value);
  return values;
}

// The names are hostile too: they reach table headers, JSON keys and quoted SQL identifiers, so
// they carry a tag, a pipe, a control byte and a backtick.
const std::vector<std::string> kHeaders = {"Name <b>|x</b>", "Note\x01`"};

writer::Database hostile_db() {
  writer::Database db;
  db.fields = {Field::text(kHeaders[0]), Field::text(kHeaders[1])};
  const std::vector<std::string> values = hostile_values();
  // The second field numbers the records from 1, so a record that is lost, doubled or moved shows
  // in the comparison even where two values look alike.
  for (size_t i = 0; i < values.size(); ++i)
    db.records.push_back({values[i], "row " + std::to_string(i + 1)});
  return db;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up would be negative where char is signed: 0xE9 would be
    // formatted as ffffffe9 and cut to "ff" by the three-byte buffer, which holds two digits and
    // the closing NUL.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

// The header and the records, one line each, each value as the hex of its
// stored bytes.
std::string expected_lines(const writer::Database& db) {
  std::string out = hex(kHeaders[0]) + " " + hex(kHeaders[1]) + "\n";
  // Hex holds neither spaces nor line ends, so the reader can split on both whatever the values
  // contain. The record of "x|y", the 36th, becomes "787c79 726f77203336".
  for (const auto& record : db.records) out += hex(record[0]) + " " + hex(record[1]) + "\n";
  return out;
}

// Reads the output of one format as the program it is made for does and
// compares the rows with the expected ones; prints "ok" when they agree.
constexpr char kReadBack[] = R"PY(
import csv, html.parser, json, re, sqlite3, subprocess, sys, zipfile
import xml.etree.ElementTree as ET
fmt, out, expected = sys.argv[1:4]
rows = [[bytes.fromhex(h).decode('latin-1') for h in line.split(' ')]
        for line in open(expected).read().splitlines()]

def same(got, want):
    if got != want:
        for g, w in zip(got + [None] * len(want), want + [None] * len(got)):
            if g != w:
                print('got ', ascii(g))
                print('want', ascii(w))
                break
        sys.exit(1)
    print('ok')

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.rows, self.cell, self.scripts, self.script = [], [], None, [], None
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == 'tr': self.rows.append([])
        if tag in ('td', 'th'): self.cell = ''
        if tag == 'br' and self.cell is not None: self.cell += '\n'
        if tag == 'script' and ('class', 'qad-rows') in attrs: self.script = ''
    def handle_endtag(self, tag):
        if tag in ('td', 'th'): self.rows[-1].append(self.cell); self.cell = None
        if tag == 'script' and self.script is not None:
            self.scripts.append(self.script); self.script = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
        if self.script is not None: self.script += data

def page(text, allowed):
    p = Page()
    p.feed(text)
    p.close()
    stray = set(p.tags) - set(allowed)
    if stray: print('elements not asked for:', stray); sys.exit(1)
    return p

def mysql_tokens(text):
    escapes = {'0': '\0', 'b': '\b', 'n': '\n', 'r': '\r', 't': '\t', 'Z': '\x1a'}
    i, statement, statements = 0, [], []
    while i < len(text):
        c = text[i]
        if c == "'":
            value, i = '', i + 1
            while True:
                if text[i] == '\\': value += escapes.get(text[i + 1], text[i + 1]); i += 2
                elif text.startswith("''", i): value += "'"; i += 2
                elif text[i] == "'": i += 1; break
                else: value += text[i]; i += 1
            statement.append(value)
        elif c == ';': statements.append(statement); statement = []; i += 1
        else: i += 1
    return statements

if fmt == 'csv':
    same(list(csv.reader(open(out, newline='', encoding='utf-8'))), rows)
elif fmt == 'tsv':
    letters = {'t': '\t', 'n': '\n', 'r': '\r', '\\': '\\'}
    lines = open(out, newline='', encoding='utf-8').read().split('\n')[:-1]
    same([[re.sub(r'\\(.)', lambda m: letters[m.group(1)], f) for f in l.split('\t')]
          for l in lines], rows)
elif fmt in ('json', 'jsonl'):
    text = open(out, encoding='utf-8', newline='').read()
    records = json.loads(text) if fmt == 'json' else [json.loads(l) for l in text.splitlines()]
    same([list(r.values()) for r in records], rows[1:])
elif fmt == 'xlsx':
    book = zipfile.ZipFile(out)
    for name in book.namelist(): ET.fromstring(book.read(name))
    import openpyxl
    sheet = openpyxl.load_workbook(out).active
    unescape = lambda v: re.sub('_x([0-9A-F]{4})_', lambda m: chr(int(m.group(1), 16)), v)
    same([[unescape(v) for v in r] for r in sheet.iter_rows(values_only=True)], rows)
elif fmt == 'html':
    p = page(open(out, encoding='utf-8', newline='').read(),
             'html head meta title style body h1 dl dt dd div input span table thead tbody tr '
             'th script'.split())
    records = [r for s in p.scripts for r in json.loads(s)]
    same([p.rows[0]] + records, rows)
elif fmt == 'markdown':
    rendered = subprocess.run(['pandoc', '-f', 'gfm', '-t', 'html', '--wrap=none'], stdin=open(out, 'rb'),
                              capture_output=True, check=True).stdout.decode()
    p = page(rendered, 'table thead tbody tr th td br'.split())
    shown = lambda v: re.sub('\r\n|\r|\n', '\n', v).replace('\t', ' ').replace('\0', '\ufffd')
    same(p.rows, [[shown(v).strip(' ') for v in r] for r in rows])
elif fmt in ('sqlite', 'sql-sqlite'):
    db = out
    if fmt == 'sql-sqlite':
        db = out + '.db'
        setup = 'CREATE TABLE victim (x); INSERT INTO victim VALUES (1);'
        subprocess.run(['sqlite3', '-bail', db, setup], check=True)
        subprocess.run(['sqlite3', '-bail', db], stdin=open(out, 'rb'), check=True)
    con = sqlite3.connect(db)
    print('tables', [t for (t,) in con.execute("SELECT name FROM sqlite_master ORDER BY name")])
    if fmt == 'sql-sqlite': print('victim', con.execute('SELECT count(*) FROM victim').fetchone()[0])
    names = [c[1] for c in con.execute('PRAGMA table_info(hostile)')]
    got = con.execute('SELECT %s FROM hostile ORDER BY rowid' %
                      ', '.join('hex("%s")' % n.replace('"', '""') for n in names)).fetchall()
    same([[bytes.fromhex(h).decode('utf-8') for h in r] for r in got], rows[1:])
elif fmt == 'sql-mysql':
    text = open(out, encoding='utf-8', newline='').read()
    if '\0' in text or '\x1a' in text: print('raw NUL or Control-Z'); sys.exit(1)
    statements = mysql_tokens(text)
    print('statements', len(statements))
    same([s for s in statements if len(s) == 2], rows[1:])
elif fmt == 'sql-postgres':
    got = [[bytes.fromhex(h).decode('utf-8') for h in l.split(' ')]
           for l in open(out).read().splitlines()]
    same(got, [[v.replace('\0', '') for v in r] for r in rows[1:]])
)PY";

// The code is the script's exit status with its stderr appended, so it equals "0" only when the
// script succeeded and printed no error or warning. The out member is its standard output.
struct Reading {
  std::string code;
  std::string out;
};

// Needs read_back.py and expected.hex in the directory, where SetUp puts them. The output path is
// quoted for the shell, but the format goes in as it is and must be a plain word.
Reading read_back(const TempDir& dir, const std::string& format, const std::string& output) {
  const RunResult run = run_shell(
      "/usr/bin/python3 read_back.py " + format + " " + shell_quoted(output) + " expected.hex",
      dir);
  return {std::to_string(run.code) + run.err, run.out};
}

// The reader's name is kept apart from the arguments because the SQL dialects share "-f sql" but
// are read back in different ways. It also ends the output's file name, so the cases do not
// overwrite each other.
struct FormatCase {
  const char* format;  // as read_back.py knows it
  std::vector<std::string> args;
};

// GoogleTest makes a new fixture object for each test, so each one has its own directory and
// database and can be run alone.
class HostileValues : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file's name matters: the SQL table is named after it, and both read_back.py and the
    // PostgreSQL query select from "hostile".
    db_ = save_db(dir_, "hostile.qad", hostile_db());
    // hostile_db() gives the same records at each call, so the expected lines match the database
    // saved just above.
    write_file(dir_.path("expected.hex"), expected_lines(hostile_db()));
    write_file(dir_.path("read_back.py"), kReadBack);
  }

  RunResult export_to(const std::vector<std::string>& format_args, const std::string& out) {
    // Under latin1 each stored byte becomes the character of the same number, which is also how
    // read_back.py decodes the expected hex. Another encoding here would make the two sides differ
    // for bytes from 0x80 up.
    std::vector<std::string> args = {"export", db_, "--encoding", "latin1", "-o", out};
    args.insert(args.end(), format_args.begin(), format_args.end());
    return run_qad(args, dir_);
  }

  TempDir dir_;
  std::string db_;
};

TEST_F(HostileValues, ReadBackByEachFormatsReaderAsTheyAre) {
  // PostgreSQL is not among these cases, since its script is loaded into a real server by a test
  // of its own. The sql format without a dialect is read as SQLite's.
  const FormatCase cases[] = {
      {"csv", {"-f", "csv"}},           {"tsv", {"-f", "tsv"}},
      {"json", {"-f", "json"}},         {"jsonl", {"-f", "jsonl"}},
      {"xlsx", {"-f", "xlsx"}},         {"html", {"-f", "html"}},
      {"markdown", {"-f", "markdown"}}, {"sqlite", {"-f", "sqlite"}},
      {"sql-sqlite", {"-f", "sql"}},    {"sql-mysql", {"-f", "sql", "--dialect", "mysql"}},
  };
  for (const FormatCase& c : cases) {
    const std::string out = dir_.path(std::string("out.") + c.format);
    const RunResult run = export_to(c.args, out);
    ASSERT_EQ(run.code, 0) << c.format << ": " << run.err;
    // The script compares what each reader is able to give. For a workbook it first undoes the
    // _xHHHH_ escapes. For markdown it expects line breaks as a single line feed, a tab as a
    // space, NUL as U+FFFD and no spaces at the ends, because the rendered table shows them so.
    const Reading reading = read_back(dir_, c.format, out);
    EXPECT_EQ(reading.code, "0") << c.format << ": " << reading.out;
    // "ok" is searched for rather than compared whole, as the SQLite and MySQL branches print
    // their tables or statement count before it. On a mismatch the script prints the first
    // differing row and exits with 1, and the message shows that row.
    EXPECT_NE(reading.out.find("ok\n"), std::string::npos) << c.format << ": " << reading.out;
  }
}

TEST_F(HostileValues, SqliteScriptRunsNoStatementOfTheValues) {
  const std::string out = dir_.path("out.sql");
  ASSERT_EQ(export_to({"-f", "sql"}, out).code, 0);
  EXPECT_EQ(read_file(out).find('\0'), std::string::npos);
  // For this format the script first makes a database with a victim table of one row, and only
  // then feeds it the exported SQL with -bail, so a statement that fails ends the load.
  const Reading reading = read_back(dir_, "sql-sqlite", out);
  // A DROP TABLE that escaped from a value would take "victim" off the list, and a stray CREATE
  // would add a name. The count shows that the victim's row is still there.
  EXPECT_NE(reading.out.find("tables ['hostile', 'victim']\nvictim 1\nok\n"), std::string::npos)
      << reading.code << reading.out;
}

TEST_F(HostileValues, MysqlScriptHasOneStatementPerRecord) {
  const std::string out = dir_.path("out.sql");
  ASSERT_EQ(export_to({"-f", "sql", "--dialect", "mysql"}, out).code, 0);
  // The script's tokenizer reads backslash escapes and doubled quotes as MySQL does by default and
  // ends a statement at a semicolon outside a string. It also refuses a raw NUL or Control-Z.
  const Reading reading = read_back(dir_, "sql-mysql", out);
  // SET NAMES, START TRANSACTION, CREATE TABLE, the INSERTs and COMMIT.
  const size_t statements = hostile_values().size() + 4;
  // With 45 values the count must be 49. A value that closed its string early would let its own
  // semicolons end statements and change that number.
  EXPECT_NE(reading.out.find("statements " + std::to_string(statements) + "\nok\n"),
            std::string::npos)
      << reading.code << reading.out;
}

// A throw-away PostgreSQL cluster in a directory of the test, reached by
// its socket alone; run as nobody when the test runs as root, since the
// server refuses root.
class PostgresCluster {
 public:
  // Tries to start the server and throws nothing when it fails: started() then stays false and
  // why_not() says why, so that a test can skip.
  explicit PostgresCluster(const TempDir& dir) : dir_(dir) {
    const RunResult bin =
        run_shell("{ ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1; }", dir);
    // When no server directory matches, ls prints nothing to standard output, and why_ keeps its
    // initial text. Otherwise sort -V has put the highest version last, and that one is used.
    if (bin.out.empty()) return;
    bin_ = lines_of(bin.out)[0] + "/";
    as_ = geteuid() == 0 ? "runuser -u nobody -- " : "";
    const std::string root = dir.path("pg");
    // The chmod lets nobody enter the directory, and the chown lets it create the cluster in pg.
    // The steps are joined by &&, so the first failure ends the chain and gives the exit code.
    // With -w pg_ctl returns once the server is ready, so psql can follow at once. The empty
    // listen_addresses turns TCP off, and -k puts the socket in pg, where psql() looks for it.
    const RunResult made = run_shell(
        "chmod 755 . && mkdir pg && " + std::string(geteuid() == 0 ? "chown nobody pg && " : "") +
            as_ + bin_ + "initdb -D pg/data -A trust -U qad -E UTF8 --locale C.UTF-8 --no-sync " +
            ">pg/init.log 2>&1 && " + as_ + bin_ + "pg_ctl -D pg/data -l pg/log -w -o " +
            shell_quoted("-k " + root + " -c listen_addresses= -F") + " start >/dev/null",
        dir);
    started_ = made.code == 0;
    // The output of initdb goes to the log and not to made.err, so both are needed to tell which
    // step failed.
    if (!started_) why_ = made.err + read_file(dir.path("pg/init.log"));
  }
  // Stops the server only if it was started here. The tests declare the cluster after the
  // directory, so this runs before the files under the server are removed. An immediate stop skips
  // the orderly shutdown, which data about to be deleted does not need.
  ~PostgresCluster() {
    if (started_) run_shell(as_ + bin_ + "pg_ctl -D pg/data -m immediate stop >/dev/null", dir_);
  }
  // A copy would stop the same server a second time when it is destroyed.
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  bool started() const { return started_; }
  // Meaningful only while started() is false: after a successful start it still holds the initial
  // text.
  const std::string& why_not() const { return why_; }

  // psql with the script's commands, stopping at the first error.
  RunResult psql(const std::string& commands) const {
    // -X ignores a user's psqlrc, and -At with a space as separator prints bare rows in the layout
    // of expected.hex. ON_ERROR_STOP turns an SQL error in a script into a failing exit code. The
    // commands are put into the shell line as they are, so the caller must quote them, and they
    // run as nobody under root, so the files they name must be readable by others.
    return run_shell(as_ + "psql -X -q -At -F ' ' -v ON_ERROR_STOP=1 -h " + dir_.path("pg") +
                         " -U qad -d postgres " + commands,
                     dir_);
  }

 private:
  // A reference, not a copy: the directory must outlive the cluster, whose destructor still runs a
  // command in it.
  const TempDir& dir_;
  std::string bin_, as_, why_ = "no PostgreSQL server installed (Debian's postgresql)";
  bool started_ = false;
};

TEST_F(HostileValues, PostgresLoadsTheRecordsAndNothingElse) {
  const std::string out = dir_.path("out.sql");
  const RunResult run = export_to({"-f", "sql", "--dialect", "postgres"}, out);
  ASSERT_EQ(run.code, 0) << run.err;
  // PostgreSQL's text type cannot hold NUL, so the value "a", NUL, "b" is loaded as "ab". The
  // message counts that one character, and the reading script drops NUL from the expected rows as
  // well.
  EXPECT_EQ(read_file(out).find('\0'), std::string::npos);
  EXPECT_NE(run.err.find("hostile.qad: 1 NUL character was left out"), std::string::npos)
      << run.err;
  // The victim table is made before the export is loaded, so a DROP TABLE hidden in a value would
  // have something to drop. Values are selected as hex so that line breaks and spaces in them
  // cannot disturb psql's rows. The control byte of the second column's name has become an
  // underscore.
  write_file(dir_.path("query.sql"),
             "CREATE TABLE victim (x int); INSERT INTO victim VALUES (1);\n\\i out.sql\n"
             "SELECT encode(convert_to(\"Name <b>|x</b>\", 'UTF8'), 'hex'), "
             "encode(convert_to(\"Note_`\", 'UTF8'), 'hex') FROM hostile;\n"
             "SELECT count(*) FROM victim;\n");
  // When the test runs as root, psql runs as nobody and must be able to read both files.
  for (const char* file : {"out.sql", "query.sql"}) ::chmod(dir_.path(file).c_str(), 0644);
  const PostgresCluster cluster(dir_);
  // The checks on the script's bytes and on the message stand above this line, so they are made
  // even where no server is installed.
  if (!cluster.started()) GTEST_SKIP() << cluster.why_not();
  const RunResult load = cluster.psql("-f query.sql");
  ASSERT_EQ(load.code, 0) << load.err;
  // Guards the two substr calls below: size() is unsigned, so size() - 2 on shorter output would
  // wrap to a huge number.
  ASSERT_GE(load.out.size(), 2u);
  EXPECT_EQ(load.out.substr(load.out.size() - 2), "1\n") << "the victim table is gone";
  // The last two bytes are the victim count and its line end, checked just above. What is left is
  // one hex line per record, which the sql-postgres branch reads in place of the SQL script.
  write_file(dir_.path("loaded.hex"), load.out.substr(0, load.out.size() - 2));
  const Reading reading = read_back(dir_, "sql-postgres", dir_.path("loaded.hex"));
  EXPECT_EQ(reading.out, "ok\n") << reading.code;
}

// Bytes copied as stored that begin no UTF-8 sequence, or a broken one (a
// lone lead, a surrogate, a cut sequence), beside a well-formed "é".
writer::Database not_utf8_db() {
  writer::Database db;
  db.fields = {Field::text("N\x80me"), Field::text("Note")};
  // ED A0 80 has the shape of a three-byte sequence but stands for the surrogate U+D800, which
  // UTF-8 does not allow, so its three bytes are replaced one by one.
  db.records = {{"\x80\xBF", "caf\xC3\xA9"}, {"a\xC3", "\xED\xA0\x80"}, {"\xE2\x82", "ok"}};
  return db;
}

// Each byte that is part of no well-formed sequence is one U+FFFD.
constexpr char kRepairedValues[] =
    "['\\ufffd\\ufffd', 'caf\\xe9']\n['a\\ufffd', '\\ufffd\\ufffd\\ufffd']\n['\\ufffd\\ufffd', "
    "'ok']\n";

// Reads the output as strict UTF-8 with the format's reader and prints the
// records' values.
constexpr char kStrictRead[] = R"PY(
import json, re, subprocess, sys, zipfile
import xml.etree.ElementTree as ET
fmt, out = sys.argv[1:3]
if fmt == 'xlsx':
    book = zipfile.ZipFile(out)
    for name in book.namelist(): ET.fromstring(book.read(name))
    import openpyxl
    rows = [list(r) for r in openpyxl.load_workbook(out).active.iter_rows(values_only=True)]
    print(ascii(rows[0][0]))
    rows = rows[1:]
else:
    text = open(out, 'rb').read().decode('utf-8')
    if fmt == 'json': rows = [list(r.values()) for r in json.loads(text)]
    elif fmt == 'jsonl': rows = [list(json.loads(l).values()) for l in text.splitlines()]
    elif fmt == 'html':
        rows = [r for s in re.findall(r'class="qad-rows" type="application/json">(.*?)</script>',
                                      text, re.S) for r in json.loads(s)]
    elif fmt == 'markdown':
        subprocess.run(['pandoc', '-f', 'gfm', '-t', 'html'], input=text.encode(), check=True,
                       capture_output=True)
        rows = [[c.strip() for c in l.strip('|').split('|')] for l in text.splitlines()[2:]]
    else:
        rows = [re.findall(r"'((?:[^']|'')*)'", l) for l in text.splitlines()
                if l.startswith('INSERT')]
for r in rows: print(ascii(r))
)PY";

TEST(NotUtf8, RawBytesBecomeUtf8WhereTheFormatNeedsIt) {
  TempDir dir;
  const std::string db = save_db(dir, "raw.qad", not_utf8_db());
  write_file(dir.path("strict_read.py"), kStrictRead);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"json", {"-f", "json"}},
      {"jsonl", {"-f", "jsonl"}},
      {"xlsx", {"-f", "xlsx"}},
      {"html", {"-f", "html"}},
      {"markdown", {"-f", "markdown"}},
      {"postgres", {"-f", "sql", "--dialect", "postgres"}},
      {"mysql", {"-f", "sql", "--dialect", "mysql"}},
  };
  for (const auto& [name, format_args] : cases) {
    const std::string out = dir.path(std::string("out.") + name);
    std::vector<std::string> args = {"export", db, "--encoding", "raw", "-o", out};
    args.insert(args.end(), format_args.begin(), format_args.end());
    const RunResult run = run_qad(args, dir);
    ASSERT_EQ(run.code, 0) << name << ": " << run.err;
    // The column name counts too: 1 byte in the name, 2 in the first value, then 1, 3 and 2 make
    // 9. The well-formed "é" adds nothing.
    EXPECT_NE(run.err.find("raw.qad: 9 bytes that are not UTF-8 were written as U+FFFD"),
              std::string::npos)
        << name << ": " << run.err;
    const RunResult read =
        run_shell("/usr/bin/python3 strict_read.py " + std::string(name) + " " + out, dir);
    // The script decodes strictly, so a single byte left unrepaired raises an exception and gives
    // a nonzero code.
    EXPECT_EQ(read.code, 0) << name << ": " << read.err;
    // Only the workbook branch of the script prints a column name ahead of the records, so only
    // there does the expected text begin with one.
    const std::string header = std::string(name) == "xlsx" ? "'N\\ufffdme'\n" : "";
    EXPECT_EQ(read.out, header + kRepairedValues) << name;
  }
}

TEST(NotUtf8, RawBytesStayAsTheyAreWhereTheFormatTakesThem) {
  TempDir dir;
  const std::string db = save_db(dir, "raw.qad", not_utf8_db());
  const RunResult run = run_qad({"export", db, "--encoding", "raw", "-H"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // CSV output takes the bytes exactly as stored, so nothing is replaced and no message about
  // U+FFFD may appear.
  EXPECT_EQ(run.out, "\x80\xBF,caf\xC3\xA9\na\xC3,\xED\xA0\x80\n\xE2\x82,ok\n");
  EXPECT_EQ(run.err.find("U+FFFD"), std::string::npos) << run.err;
}

// A file's name is not data copied as stored: named by bytes that are not
// UTF-8, it becomes a table's name, a title or a fact of the source that
// every format's reader takes as text (Python's sqlite3 cannot even list
// the tables otherwise).
TEST(NotUtf8, AFileNameThatIsNotUtf8IsWellFormedInEveryOutput) {
  TempDir dir;
  save_db(dir, "bad\xff\xfe.qad", one_text_field({"v"}));
  // Listing the tables makes Python decode their names, and selecting all rows makes it decode the
  // texts, so a badly formed byte in either would raise an exception.
  constexpr char kReadSqlite[] = R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'"):
    for row in db.execute(f'SELECT * FROM "{table}"'): pass
    print(ascii(table))
print(ascii(db.execute("SELECT value FROM qad_source WHERE name = 'source_file'").fetchone()[0]))
)PY";
  write_file(dir.path("read_sqlite.py"), kReadSqlite);
  constexpr char kReadStrictly[] = R"PY(
import sys, zipfile
import xml.etree.ElementTree as ET
out = sys.argv[1]
if out.endswith('.xlsx'):
    book = zipfile.ZipFile(out)
    for name in book.namelist(): ET.fromstring(book.read(name))
else:
    open(out, 'rb').read().decode('utf-8')
)PY";
  write_file(dir.path("read_strictly.py"), kReadStrictly);
  const std::string mark = "bad\xEF\xBF\xBD\xEF\xBF\xBD";  // each byte one U+FFFD
  for (const std::string format :
       {"csv", "tsv", "json", "jsonl", "sql", "sqlite", "xlsx", "html", "markdown", "table"}) {
    for (const std::string dialect : {"sqlite", "postgres", "mysql"}) {
      // Only the sql format is given a dialect, so the other formats run once instead of three
      // times.
      if (format != "sql" && dialect != "sqlite") continue;
      const std::string out = dir.path("out." + format);
      std::vector<std::string> args = {"export", "bad\xff\xfe.qad", "-f", format, "-o", out};
      if (format == "sql") args.insert(args.end(), {"--dialect", dialect});
      const RunResult run = run_qad(args, dir);
      ASSERT_EQ(run.code, 0) << format << " " << dialect << ": " << run.err;
      // A SQLite file is binary and cannot be decoded as a whole, so it is checked through its own
      // reader. The list holds the table named after the file, the two qad tables and the recorded
      // source file.
      if (format == "sqlite") {
        const RunResult read = run_shell("/usr/bin/python3 read_sqlite.py out.sqlite", dir);
        EXPECT_EQ(read.out,
                  "'bad\\ufffd\\ufffd'\n'qad_columns'\n'qad_source'\n'bad\\ufffd\\ufffd.qad'\n")
            << read.err;
        continue;
      }
      const RunResult read = run_shell("/usr/bin/python3 read_strictly.py " + out, dir);
      EXPECT_EQ(read.code, 0) << format << " " << dialect << ": " << read.err;
      // Every output must be well formed, but only these two are also required to show the
      // repaired name itself.
      if (format == "sql" || format == "html") {
        EXPECT_NE(read_file(out).find(mark), std::string::npos) << format << " " << dialect;
      }
    }
  }
  const RunResult schema = run_qad({"schema", "bad\xff\xfe.qad"}, dir);
  EXPECT_NE(schema.out.find("CREATE TABLE \"" + mark + "\""), std::string::npos) << schema.out;
}

// More fields than a table of the dialect holds (SQLite 2000 columns,
// PostgreSQL 1600, MySQL's InnoDB 1017) go into further tables joined by the
// record number, as in the sqlite format; the script loads, and qad schema
// prints the same tables.
TEST(SqlNames, MoreFieldsThanATableHoldsGoIntoFurtherTables) {
  TempDir dir;
  constexpr size_t kFields = 2047;
  writer::Database header;
  for (size_t i = 1; i <= kFields; ++i)
    header.fields.push_back(Field::text("f" + std::to_string(i)));
  {
    // The writer lives in a block of its own, so it is finished and destroyed before qad opens the
    // file. Each record repeats one letter in every field, so a joined row that mixed two records
    // would show both letters.
    writer::StreamWriter out(dir.path("w.qad"), header);
    for (const char* mark : {"a", "b"}) out.add_record(std::vector<std::string>(kFields, mark));
    ASSERT_TRUE(out.finish());
  }
  // In SQLite and PostgreSQL the record number takes a column of each table: 1999 + 48 fields and
  // 1599 + 448 fields make 2047. MySQL needs three tables in any case, as two hold at most 2 ×
  // 1017 = 2034 columns.
  const struct {
    const char* dialect;
    size_t tables;
    size_t most_columns;
  } cases[] = {{"sqlite", 2, 2000}, {"postgres", 2, 1600}, {"mysql", 3, 1017}};
  for (const auto& c : cases) {
    const std::string out = dir.path(std::string(c.dialect) + ".sql");
    const RunResult run =
        run_qad({"export", "w.qad", "-f", "sql", "--dialect", c.dialect, "-o", out}, dir);
    ASSERT_EQ(run.code, 0) << c.dialect << ": " << run.err;
    const std::string sql = read_file(out);
    std::string creates;
    for (const std::string& line : lines_of(sql)) {
      if (line.rfind("CREATE TABLE", 0) != 0) continue;
      creates += line + "\n";
      // Each CREATE TABLE stands on one line and its columns are parted by commas, so the columns
      // are the commas plus one.
      EXPECT_LE(static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1, c.most_columns)
          << c.dialect;
    }
    EXPECT_EQ(lines_of(creates).size(), c.tables) << c.dialect;
    EXPECT_EQ(run_qad({"schema", "w.qad", "--dialect", c.dialect}, dir).out, creates) << c.dialect;
  }
  ASSERT_EQ(run_shell("sqlite3 -bail w.db '.read sqlite.sql'", dir).code, 0);
  // f1999 and f2047 are taken from the two sides of the split. No table name is needed before
  // them, since a field stands in only one of the tables.
  const RunResult joined = run_shell(
      "sqlite3 w.db 'SELECT qad_row, f1, f1999, f2047 FROM w JOIN w_2 USING (qad_row) ORDER BY "
      "qad_row'",
      dir);
  EXPECT_EQ(joined.out, "1|a|a|a\n2|b|b|b\n") << joined.err;
  ::chmod(dir.path("postgres.sql").c_str(), 0644);
  const PostgresCluster cluster(dir);
  // Skipping ends the test here, so the checks that need no server come first.
  if (!cluster.started()) GTEST_SKIP() << cluster.why_not();
  const RunResult load = cluster.psql(
      "-f postgres.sql -c 'SELECT qad_row, f1, f1599, f2047 FROM w JOIN w_2 USING (qad_row) "
      "ORDER BY qad_row'");
  EXPECT_EQ(load.code, 0) << load.err;
  EXPECT_EQ(load.out, "1 a a a\n2 b b b\n") << load.err;
}

// Texts decoded from a code page are UTF-8 already; a date laid out by a
// layout given with a byte that is not UTF-8 is not, and is repaired as well.
TEST(NotUtf8, ALayoutThatIsNotUtf8IsRepairedInDecodedRows) {
  TempDir dir;
  writer::Database db;
  db.fields = {writer::Field::text("Name"), writer::Field::date("Born")};
  db.settings.date_style = 3;
  db.records = {{"caf\x82", "1995/03/05"}};
  const std::string path = save_db(dir, "dates.qad", db);
  // The layout's byte 0xFF is the only one to be repaired: the name's 0x82 is decoded to "é" and
  // must not be counted in the message.
  const RunResult run = run_qad({"export", path, "-f", "jsonl", "--date-format", "%Y\xFF%m"}, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // The literal is split before 03 because its digits would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(run.out,
            "{\"Name\":\"caf\xC3\xA9\",\"Born\":\"1995\xEF\xBF\xBD"
            "03\"}\n");
  EXPECT_NE(run.err.find("1 byte that is not UTF-8 was written as U+FFFD"), std::string::npos)
      << run.err;
}

// Two names alike in their first 63 bytes (PostgreSQL's limit: 38 box lines
// take 114) and two alike in their first 64 characters (MySQL's).
writer::Database long_names_db() {
  writer::Database db;
  const std::string box(38, '\xC4'), e(70, '\x82');  // cp437: U+2500 and "é"
  // The box names have 39 characters, within MySQL's limit, but 115 bytes, past PostgreSQL's. The
  // "é" names have 71 characters and 141 bytes, past both. Each pair differs only in its last
  // digit, which plain cutting would lose.
  db.fields = {Field::text(box + "1"), Field::text(box + "2"), Field::text(e + "1"),
               Field::text(e + "2")};
  db.records = {{"a", "b", "c", "d"}};
  return db;
}

size_t characters(const std::string& text) {
  size_t n = 0;
  // Counts the bytes that do not continue a sequence, that is, those not of the form 10xxxxxx. "é"
  // is C3 A9: C3 is counted and A9 is not. The text must be well-formed UTF-8 for this to be its
  // length in characters.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The quoted names of a CREATE TABLE, in order.
std::vector<std::string> created_names(const std::string& sql, char quote) {
  std::vector<std::string> names;
  // Starting at the parenthesis passes over the quoted table name.
  const size_t open = sql.find('(');
  for (size_t at = sql.find(quote, open); at != std::string::npos;) {
    const size_t end = sql.find(quote, at + 1);
    names.push_back(sql.substr(at + 1, end - at - 1));
    // The next name is the first quote after the comma that follows this one, which skips the
    // column's type. The scan does not understand a doubled quote inside a name, and the names it
    // is used on contain none.
    at = sql.find(quote, sql.find(", ", end));
    if (sql.find(", ", end) == std::string::npos) break;
  }
  return names;
}

TEST(SqlNames, LongNamesStayDistinctWithinEachDialectsLimit) {
  TempDir dir;
  const std::string db = save_db(dir, "names.qad", long_names_db());
  const std::pair<const char*, char> dialects[] = {{"postgres", '"'}, {"mysql", '`'}};
  for (const auto& [dialect, quote] : dialects) {
    const RunResult schema = run_qad({"schema", db, "--dialect", dialect}, dir);
    ASSERT_EQ(schema.code, 0) << schema.err;
    const std::vector<std::string> names = created_names(schema.out, quote);
    ASSERT_EQ(names.size(), 4u) << schema.out;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_LE(std::string(dialect) == "mysql" ? characters(names[i]) : names[i].size(), 64u);
      // Compares each name with those before it, so every pair is checked once.
      for (size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]) << dialect;
    }
  }
  const std::string out = dir.path("names.sql");
  ASSERT_EQ(run_qad({"export", db, "-f", "sql", "--dialect", "postgres", "-o", out}, dir).code, 0);
  ::chmod(out.c_str(), 0644);
  const PostgresCluster cluster(dir);
  if (!cluster.started()) GTEST_SKIP() << cluster.why_not();
  // The commands sit in single quotes of the shell, so each quote of the SQL is written as '\''.
  // The load gives 4 distinct column names and 1 record, and UNION ALL keeps the two counts as
  // separate rows.
  const RunResult load = cluster.psql(
      "-f names.sql -c 'SELECT count(DISTINCT column_name) FROM information_schema.columns WHERE "
      "table_name = '\\''names'\\'' UNION ALL SELECT count(*) FROM names'");
  EXPECT_EQ(load.code, 0) << load.err;
  EXPECT_EQ(load.out, "4\n1\n") << load.err;
}

TEST(NotUtf8, NamesThatDifferInReplacedBytesStayDistinctKeys) {
  TempDir dir;
  writer::Database db;
  // Both names turn into "N" and U+FFFD when repaired, so the second is given the suffix _2. With
  // equal keys Python's json would keep only one of the two values.
  db.fields = {Field::text("N\x80"), Field::text("N\x81")};
  db.records = {{"a", "b"}};
  const std::string out = dir.path("keys.json");
  ASSERT_EQ(
      run_qad({"export", save_db(dir, "k.qad", db), "--encoding", "raw", "-f", "json", "-o", out},
              dir)
          .code,
      0);
  const RunResult keys = run_shell(
      "/usr/bin/python3 -c 'import json,sys; print(ascii([list(r) for r in "
      "json.load(open(sys.argv[1]))]))' " +
          out,
      dir);
  EXPECT_EQ(keys.out, "[['N\\ufffd', 'N\\ufffd_2']]\n") << keys.err;
}

TEST(SheetText, CharactersXmlForbidsAreWrittenAsTheEscapesSpreadsheetsRead) {
  // Text that already looks like an escape has its first underscore written as _x005F_, so
  // "_x0041_" is read back as those seven characters and not as "A". "_x00zz_" has no four hex
  // digits and stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"\xEF\xBF\xBE", "_xFFFE_"},
      {"\xEF\xBF\xBF", "_xFFFF_"},
      {"\xEF\xBF\xBD\xEF\xBC\xA1", "\xEF\xBF\xBD\xEF\xBC\xA1"},  // U+FFFD and U+FF21 are allowed
      {"_x0041_ _x00zz_", "_x005F_x0041_ _x00zz_"},
      {"_x0041\x07", "_x005F_x0041_x0007_"},  // the control's escape would close the first
      {"a\x01\x1F\t\n\r<>&\"", "a_x0001__x001F_\t\n&#13;&lt;&gt;&amp;&quot;"},
  };
  for (const auto& [text, xml] : cases) {
    std::string out;
    append_markup_text(out, text, Markup::Sheet);
    EXPECT_EQ(out, xml) << text;
  }
}

// The markups apart: a page takes controls and reads NUL as U+FFFD; XML
// holds neither, a workbook's reader takes its escapes, another XML reader
// (an SVG image) is given U+FFFD.
TEST(MarkupText, EachMarkupWritesWhatItsReaderTakes) {
  struct Case {
    // A string_view with an explicit length can hold the NUL of the third case, where a C string
    // would end before it.
    std::string_view text;
    const char* html;
    const char* sheet;
    const char* xml;
  };
  // Each carriage return is written as &#13; because HTML and XML parsers turn a raw one into a
  // line feed. Only the HTML markup escapes the apostrophe, and only the sheet markup protects
  // text that looks like an _xHHHH_ escape.
  const Case cases[] = {
      {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;",
       "&lt;a href=&quot;x&quot;&gt;&amp;'", "&lt;a href=&quot;x&quot;&gt;&amp;'"},
      {"a\r\nb\t", "a&#13;\nb\t", "a&#13;\nb\t", "a&#13;\nb\t"},
      {std::string_view("\0\x01", 2), "\xEF\xBF\xBD\x01", "_x0000__x0001_",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"_x0041_", "_x0041_", "_x005F_x0041_", "_x0041_"},
  };
  for (const Case& c : cases) {
    const std::pair<Markup, const char*> expected[] = {
        {Markup::Html, c.html}, {Markup::Sheet, c.sheet}, {Markup::Xml, c.xml}};
    for (const auto& [markup, written] : expected) {
      // append_markup_text adds to the string it is given, so each markup starts from an empty
      // one.
      std::string out;
      append_markup_text(out, c.text, markup);
      EXPECT_EQ(out, written) << c.html;
    }
  }
}

}  // namespace
}  // namespace qad::tool::testing
