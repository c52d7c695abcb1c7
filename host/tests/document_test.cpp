// Reading writer-made databases through the built filter library.
#include "document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "block_file.h"
#include "probe.h"
#include "qad_writer.h"
#include "temp_dir_test.h"

namespace qad::host {
namespace {

namespace fs = std::filesystem;
using writer::Field;

// Loaded on the first call and kept until the process ends, so all documents of these tests share
// one library. The initialization of a local static is thread-safe, so threads may call this too.
const FilterLibrary& filter() {
  static const FilterLibrary library = FilterLibrary::load(QAD_FILTER_PATH);
  return library;
}

class DocumentTest : public TempDirTest {
 protected:
  // A second save under the default name in one test replaces the first file; pass a name to keep
  // both.
  std::string save(const writer::Database& db, const std::string& name = "d.qad") {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(writer::save(writer::write(db), path));
    return path;
  }

  // Reads from where the document's walk stands to its end, since the callback never asks to stop.
  // Called again on the same document it finds nothing left.
  static std::vector<Row> all_rows(Document& document) {
    std::vector<Row> rows;
    document.read_rows([&](const Row& row) {
      rows.push_back(row);
      return true;
    });
    return rows;
  }
};

TEST_F(DocumentTest, ColumnsAndRowsWithNullsAndJoinedLongTexts) {
  writer::Database db;
  db.fields = {Field::text("Memo"), Field::text2("Code"), Field::number("N", 0, false).align(0x60)};
  // 0xFF is the 128th byte and 0x01 the 129th, so a split of the text after 128 bytes falls
  // between the two. Whichever way the text is joined, the pair must come out as two spaces.
  const std::string crossing = std::string(127, 'a') + "\xFF\x01" + std::string(200, 'b');
  // The literal in the second field is broken after \x07 because B is a hex digit and would
  // otherwise be read as part of the escape.
  db.records = {{crossing,
                 "A\xFF\x07"
                 "B",
                 ""},
                {"", "", "12"}};
  BlockFilePtr file = open_file(save(db));
  Document document(filter(), file.get());

  ASSERT_EQ(document.columns().size(), 3u);
  EXPECT_EQ(document.columns()[0].name, "Memo");
  EXPECT_TRUE(document.columns()[0].text);
  EXPECT_FALSE(document.columns()[1].text);
  EXPECT_EQ(document.columns()[2].align, Align::Center);

  const std::vector<Row> rows = all_rows(document);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], std::string(127, 'a') + "  " + std::string(200, 'b'));
  EXPECT_EQ(rows[0][1], "A  B");
  // An empty number has no value, whereas an empty text is a value, the empty string, as the next
  // line shows.
  EXPECT_EQ(rows[0][2], std::nullopt);
  EXPECT_EQ(rows[1][0], "");
  EXPECT_EQ(rows[1][2], "12");
  EXPECT_TRUE(document.finished());
}

TEST_F(DocumentTest, ColumnsNotFilledHaveNoValueAndTheOthersAsRead) {
  writer::Database db;
  db.fields = {Field::text("Memo"), Field::text2("Code"), Field::number("N", 0, false),
               Field::text("Tail")};
  const std::string long_memo = std::string(127, 'a') + "\xFF\x01" + std::string(200, 'b');
  db.records = {{long_memo, "A", "7", "t"}, {"m", "B", "", long_memo}};
  const std::string path = save(db);
  // The expected rows come from a document of its own on which no choice of columns is made.
  BlockFilePtr whole_file = open_file(path);
  Document whole(filter(), whole_file.get());
  const std::vector<Row> expected = all_rows(whole);

  // Columns past the end of the list stay filled: {true, false, false} leaves out the columns 1
  // and 2 and keeps 3, and the empty list keeps all four.
  const std::vector<std::vector<bool>> cases = {
      {false, true, true, true}, {true, false, false}, {false, false, false, false}, {}};
  // Chosen before the read, the filter leaves the columns unread; chosen
  // inside it, where the filter takes no choice, the host leaves them out.
  for (const bool inside_the_read : {false, true})
    for (const std::vector<bool>& columns : cases) {
      BlockFilePtr file = open_file(path);
      Document document(filter(), file.get());
      if (!inside_the_read) document.fill_only(columns);
      std::vector<Row> rows;
      document.read_rows([&](const Row& row) {
        rows.push_back(row);
        // Made while the first row is being handed over, the choice can only affect the rows after
        // it.
        if (inside_the_read && rows.size() == 1) document.fill_only(columns);
        return true;
      });
      ASSERT_EQ(rows.size(), expected.size());
      // The first row was complete before a choice inside the read, so the comparison starts at
      // the second row in that case.
      for (size_t r = inside_the_read ? 1 : 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
          const bool filled = c >= columns.size() || columns[c];
          EXPECT_EQ(rows[r][c], filled ? expected[r][c] : std::nullopt)
              << "row " << r << " column " << c << (inside_the_read ? " (inside the read)" : "");
        }
    }
}

TEST_F(DocumentTest, AnEarlyStopResumesWithTheNextRecord) {
  writer::Database db;
  db.fields = {Field::text("N")};
  for (int i = 0; i < 5; ++i) db.records.push_back({std::to_string(i)});
  BlockFilePtr file = open_file(save(db));
  Document document(filter(), file.get());
  std::vector<std::string> seen;
  // Asks to stop after every second row. The row it stops on counts as read: the five records come
  // as 2, 2 and 1, and the last call ends because the records do.
  auto take_two = [&](const Row& row) {
    seen.push_back(*row[0]);
    return seen.size() % 2 != 0;
  };
  EXPECT_EQ(document.read_rows(take_two), 2u);
  EXPECT_FALSE(document.finished());
  EXPECT_EQ(document.read_rows(take_two), 2u);
  EXPECT_EQ(document.read_rows(take_two), 1u);
  EXPECT_TRUE(document.finished());
  // No record is lost or repeated where one read stops and the next begins.
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST_F(DocumentTest, AnExceptionFromTheRowCallbackStopsTheReadAndIsRethrown) {
  BlockFilePtr file = open_file(save([] {
    writer::Database db;
    db.fields = {Field::text("N")};
    db.records = {{"a"}, {"b"}};
    return db;
  }()));
  Document document(filter(), file.get());
  // The return type is spelled out because a body that only throws would be deduced as void. The
  // exception must reach the caller with its own type, not as a general read error.
  EXPECT_THROW(document.read_rows([](const Row&) -> bool { throw std::runtime_error("full"); }),
               std::runtime_error);
}

TEST_F(DocumentTest, Version3NamesAcrossSeveralBlocksGiveEveryColumnAndRecord) {
  writer::Database db;
  db.version = 3;
  // The twelve names have 14 or 15 characters each, 170 in all, so a capacity of 24 cannot hold
  // two of them and the names spread over several blocks.
  db.names_v3_block_capacity = 24;
  for (int i = 0; i < 12; ++i)
    db.fields.push_back(Field::text("Field number " + std::to_string(i)));
  for (int r = 0; r < 4; ++r) db.records.push_back(std::vector<std::string>(12, std::to_string(r)));
  BlockFilePtr file = open_file(save(db));
  const ProbeResult probe_result = probe(file.get());
  Document document(filter(), file.get());
  ASSERT_EQ(document.columns().size(), 12u);
  EXPECT_EQ(document.columns()[11].name, "Field number 11");
  const std::vector<Row> rows = all_rows(document);
  // The probe counts the records without a Document, so the two ways of walking the file must
  // agree.
  EXPECT_EQ(rows.size(), probe_result.records);
  EXPECT_EQ(rows.back()[11], "3");
}

// Each run read through a splice of the file's head and the run gives the
// rows a read of the whole file gives there, foreign blocks between records
// or not.
TEST_F(DocumentTest, RunsReadApartGiveTheRowsOfTheWholeFile) {
  for (const int version : {3, 4}) {
    writer::Database db;
    db.version = version;
    db.fields = {Field::text("Name"), Field::number("N", 2, true), Field::date("D")};
    // The padding of 0 to 89 characters gives records of many lengths, so the runs do not all
    // begin at even distances.
    for (int i = 0; i < 600; ++i)
      db.records.push_back(
          {"name " + std::to_string(i) + std::string(i % 90, 'x'), std::to_string(i), "1996/2/29"});
    std::vector<writer::Block> blocks = writer::build_blocks(db);
    writer::Block foreign;
    foreign.kind = format::kKindSpecial31;
    foreign.payload.assign(30, 0x01);
    // Inserting from the back to the front moves only blocks already passed, so the places still
    // to come keep their meaning.
    for (size_t at = blocks.size() - 10; at > blocks.size() / 2; at -= 97)
      blocks.insert(blocks.begin() + static_cast<long>(at), foreign);
    const std::string path = (dir_ / "runs.qad").string();
    ASSERT_TRUE(writer::save(writer::serialize(blocks), path));

    BlockFilePtr file = open_file(path);
    // The second argument sets how finely the records are cut into runs; a smaller one gives
    // shorter runs.
    const ProbeResult probe_result = probe(file.get(), 4096);
    Document whole(filter(), file.get());
    const std::vector<Row> expected = all_rows(whole);
    ASSERT_EQ(expected.size(), 600u);
    // With a single run the comparison below would only read the whole file twice.
    ASSERT_GT(probe_result.runs.size(), 5u);

    uint64_t next = 0;
    for (const RecordRun& run : probe_result.runs) {
      // The runs must follow one another without gap or overlap, each starting at the sum of the
      // records before it; the check after the loop makes them cover all 600.
      ASSERT_EQ(run.first_record, next);
      next += run.records;
      // The view joins the part before the first record, which holds the columns, to the bytes
      // from the run's start, so a Document finds the run as if it stood first in the file.
      BlockFilePtr view = splice(file.get(), probe_result.first_record_pos, run.from);
      Document part(filter(), view.get());
      EXPECT_EQ(part.columns(), whole.columns());
      std::vector<Row> rows;
      part.read_rows([&](const Row& row) {
        rows.push_back(row);
        // Returns false on the run's last record: the count given by the probe is what ends the
        // read here, not the end of the view.
        return rows.size() < run.records;
      });
      const auto first = expected.begin() + static_cast<long>(run.first_record);
      EXPECT_EQ(rows, std::vector<Row>(first, first + static_cast<long>(run.records)))
          << "version " << version << ", run at record " << run.first_record;
    }
    EXPECT_EQ(next, 600u);
  }
}

// Every record its own run, over the fuzz corpus of damaged and hostile
// files: a run whose columns read as the whole file's gives its rows. (From a
// run whose columns differ on, the tool reads the rest on one thread.)
TEST_F(DocumentTest, RunsOfCorpusFilesReadAsTheWholeFile) {
  // Counted so that a corpus that is empty, or that no longer yields runs, fails the test instead
  // of passing with nothing compared. Files refused as no database further down are included in
  // the count.
  size_t files_with_runs = 0;
  for (const auto& entry : fs::directory_iterator(QAD_DOCUMENT_CORPUS_DIR)) {
    const std::string name = entry.path().filename().string();
    BlockFilePtr file = open_file(entry.path().string());
    const ProbeResult result = probe(file.get(), 1);
    // With fewer than two runs there is nothing that could be read apart.
    if (result.runs.size() < 2) continue;
    ++files_with_runs;
    std::vector<Row> expected;
    std::vector<Column> columns;
    try {
      Document whole(filter(), file.get());
      columns = whole.columns();
      expected = all_rows(whole);
    } catch (const NotADatabase&) {
      continue;
    }
    for (const RecordRun& run : result.runs) {
      // The whole read may give fewer rows than the probe counted in a damaged file. Runs are in
      // record order, so once one reaches past the rows there is nothing to compare the later ones
      // with.
      if (run.first_record + run.records > expected.size()) break;
      BlockFilePtr view = splice(file.get(), result.first_record_pos, run.from);
      // A pointer, because the construction has to sit in the try block and the document is used
      // after it.
      std::unique_ptr<Document> part;
      try {
        part = std::make_unique<Document>(filter(), view.get());
      } catch (const NotADatabase&) {
        continue;
      }
      // A damaged file may change its columns between the head and this run; the rows are only
      // comparable when both reads see the same columns.
      if (part->columns() != columns) continue;
      std::vector<Row> rows;
      part->read_rows([&](const Row& row) {
        rows.push_back(row);
        return rows.size() < run.records;
      });
      const auto first = expected.begin() + static_cast<long>(run.first_record);
      EXPECT_EQ(rows, std::vector<Row>(first, first + static_cast<long>(run.records)))
          << name << ", run at record " << run.first_record;
    }
  }
  EXPECT_GT(files_with_runs, 20u);
}

// A names block after the first record is not in a splice of the head: such
// a file has no runs.
TEST_F(DocumentTest, NoRunsWhenTheColumnsAreReadAfterTheFirstRecord) {
  writer::Database db;
  db.fields = {Field::text("Name")};
  for (int i = 0; i < 300; ++i) db.records.push_back({std::string(50, 'a')});
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  const auto names = std::find_if(blocks.begin(), blocks.end(), [](const writer::Block& b) {
    return b.kind == format::kKindNamesV4;
  });
  ASSERT_NE(names, blocks.end());
  // Moves the one names block behind all the others, so it follows the 300 records, and leaves the
  // order of the rest as it was.
  std::rotate(names, names + 1, blocks.end());
  const std::string path = (dir_ / "late.qad").string();
  ASSERT_TRUE(writer::save(writer::serialize(blocks), path));
  BlockFilePtr file = open_file(path);
  // The records hold 15,000 characters of text, far more than 1024, so a lack of runs cannot come
  // from the file being too small to divide.
  const ProbeResult result = probe(file.get(), 1024);
  // The file is still a database with all its records counted; only reading it in parts is ruled
  // out.
  EXPECT_EQ(result.status, ProbeStatus::Database);
  EXPECT_EQ(result.records, 300u);
  EXPECT_TRUE(result.runs.empty());
}

// A record read again while read_rows is stopped, or after it finished,
// leaves the walk where it was: read_rows goes on with the next record.
TEST_F(DocumentTest, ReadRecordBetweenReadRowsLeavesTheWalk) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::number("N", 0, false)};
  for (int i = 0; i < 5; ++i)
    db.records.push_back({"name " + std::to_string(i), std::to_string(i)});
  const writer::Image image = writer::write(db);
  const std::string path = (dir_ / "again.qad").string();
  ASSERT_TRUE(writer::save(image, path));
  BlockFilePtr file = open_file(path);
  Document document(filter(), file.get());
  std::vector<std::pair<uint32_t, Row>> seen;
  // stop_at is the total in seen, not a number of rows for this call: after two rows, take_rows(3)
  // reads one more.
  auto take_rows = [&](size_t stop_at) {
    return document.read_rows([&](const Row& row) {
      // The position is asked for inside the callback, where it belongs to the row being handed
      // over.
      seen.emplace_back(document.row_position(), row);
      return seen.size() < stop_at;
    });
  };
  // Reads record k by its position in the written image, on the same document whose walk is under
  // test.
  auto read_again = [&](size_t k) {
    Row again;
    EXPECT_TRUE(document.read_record(image.record_pos[k], [&](const Row& row) {
      again = row;
      return true;
    }));
    EXPECT_EQ(again, (Row{db.records[k][0], db.records[k][1]})) << k;
  };
  EXPECT_EQ(take_rows(2), 2u);
  // Record 0 lies behind the stopped walk and record 4 ahead of it, so a jump either way would
  // show in the next take_rows.
  read_again(0);
  read_again(4);
  EXPECT_EQ(take_rows(3), 1u);
  read_again(1);
  // The callback returns false on the fifth row, which is also the last record, and finished is
  // true all the same.
  EXPECT_EQ(take_rows(5), 2u);
  EXPECT_TRUE(document.finished());
  read_again(2);
  // A limit of 6 would let another row through, so the 0 shows that reading a record again does
  // not reopen a finished walk.
  EXPECT_EQ(take_rows(6), 0u);
  ASSERT_EQ(seen.size(), 5u);
  for (size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].first, image.record_pos[k]) << k;
    EXPECT_EQ(seen[k].second, (Row{db.records[k][0], db.records[k][1]})) << k;
  }
}

// Record blocks too short to hold their own table of field offsets are not
// rows, however the Document is opened: a short real record, and a run of
// tiny blocks that would each give a row of bytes from their neighbours.
TEST_F(DocumentTest, RecordBlocksTooShortForTheirTableAreNotRows) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::number("N", 0, false), Field::text("City")};
  for (int i = 0; i < 4; ++i)
    db.records.push_back({"name " + std::to_string(i), std::to_string(i), "city"});
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  // Indexes into blocks, good only as long as nothing is inserted before them.
  std::vector<size_t> records;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].kind == format::kKindRecord) records.push_back(i);
  ASSERT_EQ(records.size(), 4u);
  // The block now claims two bytes after its header, too few for the offsets of three fields, so
  // "name 1" must be missing from the rows.
  blocks[records[1]].used = static_cast<uint16_t>(format::kHeaderSize + 2);
  writer::Block tiny;
  tiny.kind = format::kKindRecord;
  tiny.payload = {0, 3};
  // All 300 go in front of the last record, after the short one was changed, so the indexes used
  // so far were still right.
  blocks.insert(blocks.begin() + static_cast<long>(records[3]), 300, tiny);
  const writer::Image image = writer::serialize(blocks);
  const std::string path = (dir_ / "short.qad").string();
  ASSERT_TRUE(writer::save(image, path));
  const uint32_t first = image.record_pos.front();
  const uint32_t short_one = image.record_pos[1];
  // record_pos lists all blocks of the record kind, rows or not: 0 to 2 are the first three
  // records, 3 to 302 the tiny blocks, 303 the last record. Index 200 is thus well inside the tiny
  // ones.
  const uint32_t a_tiny_one = image.record_pos[200];
  const uint32_t last = image.record_pos.back();
  const std::vector<Row> expected = {
      {"name 0", "0", "city"}, {"name 2", "2", "city"}, {"name 3", "3", "city"}};

  BlockFilePtr file = open_file(path);
  const ProbeResult probed = probe(file.get());
  // The 300 tiny blocks and the one shortened record.
  ASSERT_EQ(probed.not_written.size(), 301u);
  // The same file opened without a probe result and with one; both ways must hide the same blocks.
  const std::function<std::unique_ptr<Document>()> openings[] = {
      [&] { return std::make_unique<Document>(filter(), file.get()); },
      [&] { return std::make_unique<Document>(filter(), file.get(), probed); },
  };
  for (const auto& open : openings) {
    std::unique_ptr<Document> document = open();
    EXPECT_EQ(all_rows(*document), expected);
    // Must never run: for a block that is not a row, read_record returns false and hands nothing
    // over.
    const auto not_a_row = [](const Row&) -> bool {
      ADD_FAILURE() << "a block that is not a row was handed over";
      return true;
    };
    EXPECT_FALSE(document->read_record(short_one, not_a_row));
    EXPECT_FALSE(document->read_record(a_tiny_one, not_a_row));
    // A fresh document, since the first has been read to its end. Naming a hidden block in
    // read_only does not bring it back, so only the first and last of the four positions give
    // rows.
    std::unique_ptr<Document> listed = open();
    listed->read_only({first, short_one, a_tiny_one, last});
    EXPECT_EQ(all_rows(*listed), (std::vector<Row>{expected.front(), expected.back()}));
  }
}

// Tiny blocks of mixed lengths between the records, in runs of one length
// and runs broken by another length or by a record: every one is hidden,
// and every record around them is a row.
TEST_F(DocumentTest, RunsOfTinyBlocksOfMixedLengthsAreNotRows) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::number("N", 0, false), Field::text("City")};
  for (int i = 0; i < 4; ++i)
    db.records.push_back({"name " + std::to_string(i), std::to_string(i), "city"});
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  // A block of the record kind with the given number of zero bytes as payload; 0 leaves it with no
  // payload at all.
  const auto tiny = [](size_t payload) {
    writer::Block block;
    block.kind = format::kKindRecord;
    block.payload.assign(payload, 0);
    return block;
  };
  // Entry r goes directly before record r, with payload lengths from 0 to 5, all too short for
  // three fields.
  const std::vector<std::vector<size_t>> runs_before_record = {
      {2, 2, 2, 2, 5, 5, 0, 2, 2}, {1, 3, 1, 3, 1}, {4}, {0, 0, 0, 0, 0, 0, 1}};
  // From the last record to the first, because the tiny blocks are of the record kind too. Before
  // record r nothing has been inserted yet, so counting record blocks still finds the real one.
  for (size_t r = runs_before_record.size(); r-- > 0;) {
    size_t at = 0;
    for (size_t i = 0, seen = 0; i < blocks.size(); ++i)
      if (blocks[i].kind == format::kKindRecord && seen++ == r) at = i;
    // Each block goes in at the same index and pushes the earlier ones back, so a run stands in
    // the file in reverse: the last list becomes 1, 0, 0, 0, 0, 0, 0.
    for (const size_t payload : runs_before_record[r])
      blocks.insert(blocks.begin() + static_cast<long>(at), tiny(payload));
  }
  const writer::Image image = writer::serialize(blocks);
  const std::string path = (dir_ / "mixed.qad").string();
  ASSERT_TRUE(writer::save(image, path));
  std::vector<Row> expected;
  for (const auto& record : db.records) expected.push_back({record[0], record[1], record[2]});

  BlockFilePtr file = open_file(path);
  const ProbeResult probed = probe(file.get());
  size_t hidden = 0;
  for (const auto& run : runs_before_record) hidden += run.size();
  // 9 + 5 + 1 + 7 = 22 blocks, each reported once.
  ASSERT_EQ(probed.not_written.size(), hidden);
  Document document(filter(), file.get(), probed);
  EXPECT_EQ(all_rows(document), expected);
  size_t rows = 0;
  // Goes over all 26 record blocks, the 22 hidden and the 4 real, so read_record must agree with
  // the probe's list on each of them.
  for (const uint32_t pos : image.record_pos) {
    const bool row = document.read_record(pos, [](const Row&) { return true; });
    EXPECT_EQ(row, !probed.not_written.contains(pos)) << pos;
    rows += row ? 1 : 0;
  }
  EXPECT_EQ(rows, expected.size());
}

TEST_F(DocumentTest, NotADatabaseIsRefused) {
  const std::string path = (dir_ / "x").string();
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before it is opened.
  std::ofstream(path) << std::string(5000, 'x');
  BlockFilePtr file = open_file(path);
  EXPECT_THROW(Document(filter(), file.get()), NotADatabase);
}

// Each thread reads its own documents; all see the same rows.
TEST_F(DocumentTest, DocumentsReadOnSeveralThreadsAtOnceAgree) {
  writer::Database db;
  db.fields = {Field::text("Name"), Field::money("M", true), Field::date("D"), Field::time("T")};
  for (int i = 0; i < 2000; ++i)
    db.records.push_back({"name " + std::to_string(i) + std::string(i % 300, 'x'),
                          std::to_string(i * 37) + ".5", "1995/03/05", "14:30"});
  const std::string path = save(db);
  // Opens its own file and document on each call, so the threads share no more than the filter
  // library and the path.
  auto read_all = [&] {
    BlockFilePtr file = open_file(path);
    Document document(filter(), file.get());
    std::vector<Row> rows = all_rows(document);
    return rows;
  };
  // Read before any thread starts, to give them all one result to compare with.
  const std::vector<Row> expected = read_all();
  ASSERT_EQ(expected.size(), 2000u);
  constexpr int kThreads = 8;
  // int and not bool: a vector of bool packs its elements into shared words, and threads writing
  // neighbouring elements would race.
  std::vector<int> agree(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) agree[t] += read_all() == expected;
    });
  // agree may be read only after all threads are joined; 3 means that each of a thread's rounds
  // matched.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(agree, std::vector<int>(kThreads, 3));
}

TEST(FilterLibraryTest, MissingOrUnfitLibrariesAreRefusedWithTheirPath) {
  // One path that does not exist and one that does but is no library, this source file. Both must
  // fail with the same exception type.
  for (const char* path : {"/nonexistent/libvs_qad.so", __FILE__}) {
    try {
      FilterLibrary::load(path);
      ADD_FAILURE() << path;
    } catch (const FilterLibraryError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

TEST(FilterLibraryTest, AnExplicitPathOrTheVariableIsTheOnlyCandidate) {
  EXPECT_EQ(FilterLibrary::candidates("/x/lib.so"), std::vector<std::string>{"/x/lib.so"});
  // The variable belongs to the whole process, so it is unset again before the list without it is
  // checked and before other tests run.
  setenv(kFilterEnvVar, "/y/lib.so", 1);
  EXPECT_EQ(FilterLibrary::candidates(""), std::vector<std::string>{"/y/lib.so"});
  unsetenv(kFilterEnvVar);
  const std::vector<std::string> places = FilterLibrary::candidates("");
  // Beside the executable, ../lib, the SONAME, the installed library's.
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(fs::path(places[1]).parent_path().filename(), "lib");
  EXPECT_EQ(places[2], "libvs_qad.so.0");
  EXPECT_EQ(fs::path(places[3]).filename(), "libvs_qad.so.0");
  EXPECT_TRUE(fs::path(places[3]).is_absolute()) << places[3];
  // The package's filter comes first, before the search.
  const std::vector<std::string> packaged = FilterLibrary::candidates("", "/p/libvs_qad.so.0");
  // The package's path is put in front of the four places of the search and replaces none of them.
  ASSERT_EQ(packaged.size(), 5u);
  EXPECT_EQ(packaged[0], "/p/libvs_qad.so.0");
}

// Missing everywhere: the message says where it looked and how to give the
// path, in words for a library's caller.
TEST(FilterLibraryTest, NotFoundSaysWhereItLookedAndWhatToDo) {
  setenv(kFilterEnvVar, "/nonexistent/libvs_qad.so.0", 1);
  try {
    // With the variable set it is the only candidate, so the message lists exactly one path tried.
    FilterLibrary::load();
    ADD_FAILURE() << "loaded";
  } catch (const FilterLibraryError& error) {
    EXPECT_STREQ(error.what(),
                 "filter library libvs_qad.so not found (tried /nonexistent/libvs_qad.so.0): set "
                 "QAD_FILTER to its path, or pass the path");
  }
  // Left set, the variable would make a later load() in this process look at the missing path
  // only.
  unsetenv(kFilterEnvVar);
}

// The tests' RUNPATH holds the filter's build directory, as an installed
// qad's holds the library directory: the name alone finds the library.
TEST(FilterLibraryTest, TheSonameIsFoundThroughTheRunpath) {
  const FilterLibrary library = FilterLibrary::load();
  // Both sides are resolved, so a link with the SONAME and the file it leads to compare as equal.
  EXPECT_EQ(fs::canonical(library.path()), fs::canonical(QAD_FILTER_PATH));
}

}  // namespace
}  // namespace qad::host
