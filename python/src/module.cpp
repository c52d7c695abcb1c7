// The extension module qad._qad: a database reader over the host library,
// for the pure-Python package qad beside it. Files are read, and values
// gathered, with the interpreter's lock released; Python objects are made
// from them afterwards, under it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// After Python.h, which pybind11 includes.
#include <datetime.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "block_file.h"
#include "code_page.h"
#include "column_values.h"
#include "convert_files.h"
#include "database_files.h"
#include "database_reader.h"
#include "encoding.h"
#include "field_names.h"
#include "filter_library.h"
#include "module_support.h"
#include "probe.h"
#include "qad_format.h"
#include "recovery_plan_bytes.h"
#include "run_columns.h"
#include "stream_input.h"
#include "terminal_text.h"
#include "typed_value.h"
#include "usable_cpus.h"

namespace py = pybind11;

namespace qad::python {

// Loaded once per path and kept for the life of the process; touched only
// under the interpreter's lock.
const host::FilterLibrary& filter_library(const std::string& explicit_path) {
  static std::map<std::string, std::unique_ptr<host::FilterLibrary>> loaded;
  const char* from_env = std::getenv(host::kFilterEnvVar);
  const std::string key = !explicit_path.empty() ? explicit_path : from_env ? from_env : "";
  auto found = loaded.find(key);
  if (found != loaded.end()) return *found->second;
  auto library = std::make_unique<host::FilterLibrary>(host::FilterLibrary::load(explicit_path));
  return *loaded.emplace(key, std::move(library)).first->second;
}

// A path is handed to the system as a C string, which would end at a NUL:
// one holding a NUL names no file, as Python's open() says.
void refuse_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw py::value_error("qad: a path cannot hold a NUL byte (embedded null byte)");
}

// A text that may hold a path, as Python names files: bytes that are not
// UTF-8 become the surrogates os.fsdecode makes, so the name in a message or
// an OSError is the one Python gave.
py::str os_text(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

namespace {

// Makes a std::vector's buffer the memory of a numpy array, without a copy.
template <typename T>
py::array array_of(std::vector<T>&& values, const py::dtype& dtype) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(owned->size())},
                   std::vector<py::ssize_t>{sizeof(T)}, owned->data(), owner);
}

py::object date_or_text(const host::TypedValue& typed, const CodePage& code_page) {
  const host::CalendarDate& d = typed.date;
  if (d.year < 1) return py::reinterpret_steal<py::object>(code_page.to_str(typed.text));
  PyObject* date = PyDate_FromDate(d.year, d.month, d.day);
  if (!date) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(date);
}

py::object time_of(const host::TimeOfDay& t) {
  PyObject* time = PyTime_FromTime(t.hour, t.minute, t.second, 0);
  if (!time) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(time);
}

// A plain value as the Python object of its kind.
py::object plain_object(uint16_t field_type, const host::Value& value, const CodePage& code_page) {
  const host::TypedValue typed = typed_plain_value(field_type, value);
  switch (typed.kind) {
    case host::ValueKind::Empty: return py::none();
    case host::ValueKind::Integer: return py::int_(typed.integer);
    case host::ValueKind::Real: return py::float_(typed.real);
    case host::ValueKind::Date: return date_or_text(typed, code_page);
    case host::ValueKind::Time: return time_of(typed.time);
    case host::ValueKind::Decimal:
    case host::ValueKind::Text: break;
  }
  return py::reinterpret_steal<py::object>(code_page.to_str(*value));
}

py::object shown_object(uint16_t field_type, const host::Value& value, const CodePage& code_page) {
  if (is_empty_value(field_type, value)) return py::none();
  return py::reinterpret_steal<py::object>(code_page.to_str(*value));
}

// The parts of one column, read apart (by runs of records) and in order.
using ColumnParts = std::vector<ColumnValues>;

ColumnKind kind_of(const ColumnParts& parts) {
  ColumnKind kind = parts.front().kind();
  for (const ColumnValues& part : parts) kind = std::max(kind, part.kind());
  return kind;
}

size_t size_of(const ColumnParts& parts) {
  size_t size = 0;
  for (const ColumnValues& part : parts) size += part.size();
  return size;
}

std::vector<py::ssize_t> shape_of(size_t size) { return {static_cast<py::ssize_t>(size)}; }

// Sets the slots of an object array, from slot on, to the texts as str (None
// for a missing one).
void fill_texts(PyObject** slot, const TextArena& texts, const CodePage& code_page) {
  for (size_t i = 0; i < texts.size(); ++i, ++slot) {
    if (texts.missing(i)) {
      Py_INCREF(Py_None);
      *slot = Py_None;
    } else {
      *slot = code_page.to_str(texts.at(i), texts.ascii(i));
    }
  }
}

py::array text_array(const ColumnParts& parts, const CodePage& code_page) {
  py::array array(py::dtype("O"), shape_of(size_of(parts)));
  auto** slot = static_cast<PyObject**>(array.mutable_data());
  for (const ColumnValues& part : parts) {
    fill_texts(slot, part.texts(), code_page);
    slot += part.size();
  }
  return array;
}

py::array ticks_array(ColumnParts& parts, const char* dtype) {
  std::vector<int64_t> ticks = parts.front().take_ticks();
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::vector<int64_t> more = parts[i].take_ticks();
    ticks.insert(ticks.end(), more.begin(), more.end());
  }
  return array_of(std::move(ticks), py::dtype(dtype));
}

// The filter hands a value of the second text type whole up to this many
// stored bytes and cuts a longer one there: one stored this long may be cut.
constexpr size_t kSecondTextLimit = 250;

// The values of a second-type text column that reached the limit.
uint64_t at_second_text_limit(uint16_t field_type, const TextArena& texts) {
  if (field_type != format::TYPE_TEXT2) return 0;
  uint64_t reached = 0;
  for (size_t i = 0; i < texts.size(); ++i)
    reached += !texts.missing(i) && texts.at(i).size() >= kSecondTextLimit;
  return reached;
}

uint64_t at_second_text_limit(uint16_t field_type, const ColumnParts& parts) {
  uint64_t reached = 0;
  for (const ColumnValues& part : parts) reached += at_second_text_limit(field_type, part.texts());
  return reached;
}

// (kind, values, missing or None, unreadable dates or times, second-type
// texts that reached their limit)
py::tuple column_array(ColumnParts& parts, uint16_t field_type, const CodePage& code_page) {
  const ColumnKind kind = kind_of(parts);
  const size_t size = size_of(parts);
  uint64_t unreadable = 0;
  for (const ColumnValues& part : parts) unreadable += part.unreadable();
  py::object missing = py::none();
  py::object values;
  switch (kind) {
    case ColumnKind::Integer: {
      py::array_t<int64_t> ints(size);
      py::array_t<bool> absent(size);
      size_t at = 0;
      for (const ColumnValues& part : parts) {
        part.fill_integers(ints.mutable_data() + at, absent.mutable_data() + at);
        at += part.size();
      }
      values = ints;
      missing = absent;
      break;
    }
    case ColumnKind::Real: {
      py::array_t<double> reals(size);
      size_t at = 0;
      for (const ColumnValues& part : parts) {
        part.fill_reals(reals.mutable_data() + at);
        at += part.size();
      }
      values = reals;
      break;
    }
    case ColumnKind::Date: values = ticks_array(parts, "M8[ns]"); break;
    case ColumnKind::Time: values = ticks_array(parts, "m8[ns]"); break;
    case ColumnKind::Text: values = text_array(parts, code_page); break;
  }
  const uint64_t at_limit = kind == ColumnKind::Text ? at_second_text_limit(field_type, parts) : 0;
  return py::make_tuple(kind_name(kind), values, missing, unreadable, at_limit);
}

// A run as Python gives it: (from, first_record, records).
using RunTuple = std::tuple<uint32_t, uint64_t, uint64_t>;

// A reader's recovery plan, handed to the next reader of the same file.
struct PlanHandle {
  std::shared_ptr<const host::RecoveryPlan> plan;
};

class PyReader {
 public:
  PyReader(const std::string& path, const std::string& values, const py::str& code_page,
           std::optional<RunTuple> run, uint32_t run_bytes, const std::string& filter_path,
           bool recover, const std::string& like, const std::optional<PlanHandle>& plan,
           uint32_t run_end = 0, bool head_only = false)
      : code_page_(code_page), plain_(values == "plain") {
    for (const std::string* given : {&path, &filter_path, &like}) refuse_nul(*given);
    if (values != "plain" && values != "shown")
      throw py::value_error("values must be \"plain\" or \"shown\", not \"" + values + "\"");
    const host::FilterLibrary& filter = filter_library(filter_path);
    ReaderOptions options;
    options.plain = plain_;
    options.run_bytes = run_bytes;
    options.recover = recover;
    options.like = like;
    if (plan) options.plan = plan->plan;
    options.head_only = head_only;
    options.run_end = run_end;
    if (run) options.run = host::RecordRun{std::get<0>(*run), std::get<1>(*run), std::get<2>(*run)};
    py::gil_scoped_release unlocked;
    reader_ = std::make_unique<DatabaseReader>(filter, path, options);
  }

  // The code page encoding="auto" reads the texts in: the one qad export
  // --encoding auto chooses, by the same code.
  std::string chosen_encoding() const {
    py::gil_scoped_release unlocked;
    return tool::encoding_name(tool::chosen_encoding(reader_->opened()));
  }

  py::dict info() const {
    const host::ProbeResult& probe = reader_->probe();
    const host::DisplaySettings& s = probe.settings;
    py::dict settings;
    settings["date_style"] = s.date_style;
    settings["time_style"] = s.time_style;
    settings["decimal_style"] = s.decimal_style;
    settings["money_decimals"] = s.money_decimals;
    settings["currency_symbol"] = code_page_.to_utf8(
        std::string(s.currency_char ? 1 : 0, static_cast<char>(s.currency_char)));
    settings["currency_position"] = s.currency_pos;
    settings["currency_space"] = s.currency_space == 1;
    py::list runs;
    for (const host::RecordRun& run : probe.runs)
      runs.append(py::make_tuple(run.from, run.first_record, run.records));
    py::dict info;
    info["version"] = probe.version;
    info["records"] = probe.records;
    info["file_size"] = probe.file_size;
    info["settings"] = settings;
    info["columns"] = columns();
    info["runs"] = runs;
    py::list damage;
    for (const host::Damage& d : probe.damage) {
      py::dict found;
      found["kind"] = host::damage_name(d.kind);
      found["offset"] = d.offset;
      found["count"] = d.count;
      found["what"] = d.what;
      damage.append(std::move(found));
    }
    info["damage"] = damage;
    // The sentence every front end says of the damage: "damaged: ... (and 2 more)".
    info["damage_summary"] = os_text(reader_->opened().damage_summary());
    info["recovery"] = recovery();
    info["cut"] = cut_records();
    return info;
  }

  // Reads up to max_rows records as tuples of Python values.
  py::list read_rows(uint64_t max_rows) {
    std::vector<host::Row> rows;
    read_unlocked(max_rows, {}, [&](host::Row& row) { rows.emplace_back().swap(row); });
    const std::vector<uint16_t> types = field_types();
    py::list out;
    for (const host::Row& row : rows) {
      py::tuple values(row.size());
      for (size_t i = 0; i < row.size(); ++i)
        values[i] = plain_ ? plain_object(types[i], row[i], code_page_)
                           : shown_object(types[i], row[i], code_page_);
      out.append(std::move(values));
    }
    return out;
  }

  // Reads up to max_rows records as one array per column; with keep, only
  // the columns at those positions (None for the others), so that texts
  // nobody asked for never become str objects.
  py::list read_columns(uint64_t max_rows, const std::optional<std::vector<size_t>>& keep) {
    std::vector<ColumnValues> columns = column_values();
    const std::vector<bool> kept = kept_columns(keep, columns.size());
    read_unlocked(max_rows, kept, [&](host::Row& row) {
      for (size_t i = 0; i < columns.size(); ++i)
        if (kept[i]) columns[i].add(row[i]);
    });
    py::list out;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!kept[c]) {
        out.append(py::none());
        continue;
      }
      ColumnParts parts;
      parts.push_back(std::move(columns[c]));
      out.append(column_array(parts, field_type(c), code_page_));
    }  // each column's texts are freed once they are str objects
    return out;
  }

  // Reads and drops up to count records; returns the number dropped.
  uint64_t skip(uint64_t count) {
    uint64_t skipped = 0;
    read_unlocked(count, std::vector<bool>(reader_->columns().size(), false),
                  [&](host::Row&) { ++skipped; });
    return skipped;
  }

  // Reads the records of runs (cut by a reader made with run_bytes), each on
  // a thread of its own, as one array per column; with the shortfall of the
  // first run that did not read all its records (empty when none did). The
  // texts of each run become str objects here while later runs are read.
  py::tuple read_columns_in_runs(const std::vector<RunTuple>& run_tuples,
                                 const std::optional<std::vector<size_t>>& keep) {
    if (run_tuples.empty()) throw py::value_error("no runs to read");
    if (busy_) throw std::runtime_error(reader_->path() + ": already being read on another thread");
    std::vector<host::RecordRun> runs;
    uint64_t expected = 0;
    for (const auto& [from, first_record, records] : run_tuples) {
      runs.push_back(host::RecordRun{from, first_record, records});
      expected += records;
    }
    const size_t count = reader_->columns().size();
    const std::vector<bool> kept = kept_columns(keep, count);
    std::vector<ColumnParts> columns(count);
    // Text columns are filled run by run, the others made at the end.
    std::vector<std::optional<py::array>> texts(count);
    std::vector<uint64_t> at_limit(count);
    for (size_t c = 0; c < count; ++c)
      if (kept[c] && column_floor(c) == ColumnKind::Text)
        texts[c].emplace(py::dtype("O"), shape_of(expected));
    busy_ = true;
    uint64_t rows = 0;
    std::string shortfall;
    try {
      RunColumns reading(*reader_, runs, kept, [this] { return column_values(); });
      for (size_t i = 0; i < runs.size(); ++i) {
        RunValues* run = nullptr;
        {
          py::gil_scoped_release unlocked;
          run = &reading.wait(i);
        }
        const uint64_t room = expected - rows;
        if (run->rows > room)
          throw std::runtime_error(reader_->path() + ": a run read more records than it holds");
        for (size_t c = 0; c < count; ++c) {
          if (texts[c]) {
            fill_texts(static_cast<PyObject**>(texts[c]->mutable_data()) + rows,
                       run->columns[c].texts(), code_page_);
            at_limit[c] += at_second_text_limit(field_type(c), run->columns[c].texts());
            run->columns[c] =
                ColumnValues(field_type(c), ColumnKind::Text);  // its texts are str objects now
          } else if (kept[c]) {
            columns[c].push_back(std::move(run->columns[c]));
          } else {
            run->columns[c] = ColumnValues(field_type(c), column_floor(c));  // not asked for
          }
        }
        rows += run->rows;
        if (shortfall.empty() && !run->shortfall.empty())
          shortfall =
              run->shortfall + " (records from " + std::to_string(runs[i].first_record) + " on)";
        if (run->rest) break;
        reading.taken(i);
      }
    } catch (...) {
      busy_ = false;
      throw;
    }
    busy_ = false;
    py::list out;
    for (size_t c = 0; c < count; ++c) {
      if (!kept[c]) {
        out.append(py::none());
      } else if (texts[c]) {
        py::object array = *texts[c];
        if (rows < expected)
          array = array[py::slice(0, static_cast<py::ssize_t>(rows), 1)].attr("copy")();
        out.append(py::make_tuple(kind_name(ColumnKind::Text), array, py::none(), 0, at_limit[c]));
      } else {
        out.append(column_array(columns[c], field_type(c), code_page_));
        ColumnParts().swap(columns[c]);
      }
    }
    return py::make_tuple(out, shortfall);
  }

  bool done() const { return reader_->done(); }
  uint64_t rows_read() const { return reader_->rows_read(); }
  uint64_t expected_rows() const { return reader_->expected_rows(); }
  std::string shortfall() const { return reader_->shortfall(); }
  // Set when the file is read through a recovery plan.
  std::optional<PlanHandle> recovery_plan() const {
    if (!reader_->recovery_plan()) return std::nullopt;
    return PlanHandle{reader_->recovery_plan()};
  }

 private:
  // Reads with only the columns marked in fields filled in (empty: all): the
  // filter leaves the others unread.
  template <typename OnRow>
  void read_unlocked(uint64_t max_rows, std::vector<bool> fields, OnRow on_row) {
    if (busy_) throw std::runtime_error(reader_->path() + ": already being read on another thread");
    busy_ = true;
    try {
      py::gil_scoped_release unlocked;
      reader_->fill_only(std::move(fields));
      reader_->read(max_rows, on_row);
    } catch (...) {
      busy_ = false;
      throw;
    }
    busy_ = false;
  }

  // Which of count columns to read: those at the positions given, or all.
  static std::vector<bool> kept_columns(const std::optional<std::vector<size_t>>& keep,
                                        size_t count) {
    std::vector<bool> kept(count, !keep);
    if (keep)
      for (const size_t i : *keep) {
        if (i >= count) throw py::index_error("no column at position " + std::to_string(i));
        kept[i] = true;
      }
    return kept;
  }

  uint16_t field_type(size_t i) const {
    const host::ProbeResult& probe = reader_->probe();
    if (i < probe.fields.size()) return probe.fields[i].decoded.type;
    return reader_->columns()[i].text ? format::TYPE_TEXT : 0;
  }

  std::vector<uint16_t> field_types() const {
    std::vector<uint16_t> types;
    for (size_t i = 0; i < reader_->columns().size(); ++i) types.push_back(field_type(i));
    return types;
  }

  ColumnKind column_floor(size_t i) const {
    const host::ProbeResult& probe = reader_->probe();
    if (i >= probe.fields.size()) return ColumnKind::Text;
    const format::DecodedField& field = probe.fields[i].decoded;
    return host::column_kind(field.type, host::shown_decimals(field, probe.settings), plain_);
  }

  std::vector<ColumnValues> column_values() const {
    std::vector<ColumnValues> columns;
    for (size_t i = 0; i < reader_->columns().size(); ++i)
      columns.emplace_back(field_type(i), column_floor(i));
    return columns;
  }

  // The records that the end of the file cuts: their
  // number in the file (from 1), offset, first field read empty (from 0) and
  // fields.
  py::list cut_records() const {
    py::list cut;
    for (const host::OpenedDatabase::Cut& c : reader_->opened().cut_records())
      cut.append(py::make_tuple(c.number, c.record.pos, c.record.first_empty, c.record.fields,
                                static_cast<int>(c.record.by), c.record.intact_end));
    return cut;
  }

  // None, or where a recovered file's records and structure came from.
  py::object recovery() const {
    const host::RecoveryPlan* plan = reader_->recovery_plan().get();
    if (!plan) return py::none();
    py::dict recovery;
    recovery["from_chain"] = plan->from_chain;
    recovery["from_scan"] = plan->from_scan;
    recovery["structure_from"] = os_text(plan->structure_from);
    return recovery;
  }

  py::list columns() const {
    const std::vector<host::Column>& columns = reader_->columns();
    std::vector<std::string> names;
    for (const host::Column& column : columns) names.push_back(code_page_.to_utf8(column.name));
    const std::vector<std::string> keys = host::unique_keys(names);
    const host::ProbeResult& probe = reader_->probe();
    py::list out;
    for (size_t i = 0; i < columns.size(); ++i) {
      py::dict column;
      column["name"] = keys[i];
      column["name_as_stored"] = names[i];
      column["type"] = host::field_type_name(field_type(i));
      column["align"] = host::align_name(columns[i].align);
      column["decimals"] = i < probe.fields.size()
                               ? host::shown_decimals(probe.fields[i].decoded, probe.settings)
                               : 0;
      column["kind"] = kind_name(column_floor(i));
      out.append(std::move(column));
    }
    return out;
  }

  CodePage code_page_;
  bool plain_;
  bool busy_ = false;  // read on a thread; set and cleared under the interpreter's lock
  std::unique_ptr<DatabaseReader> reader_;
};

// What Reader.info() gives, from the file's head alone: its columns and
// settings, for planning a read made later; records is 0 and runs empty.
py::dict head_info(const std::string& path, const std::string& values, const py::str& code_page,
                   const std::string& filter_path) {
  return PyReader(path, values, code_page, std::nullopt, 0, filter_path, false, "", std::nullopt, 0,
                  true)
      .info();
}

// Whether a file found below a folder is taken as a database, by the rule
// of qad batch and find (host::looks_like_database).
bool looks_like_database(const std::string& path) {
  refuse_nul(path);
  py::gil_scoped_release unlocked;
  return host::looks_like_database(path);
}

// A record cut short, by the end of the file or by damage (by: a
// host::CutBy), said as qad recover says it.
std::string cut_record_text(uint64_t number, uint32_t offset, uint32_t first_empty, uint32_t fields,
                            const std::vector<std::string>& names, int by, uint32_t intact_end) {
  const host::CutRecord record{offset, first_empty, fields, static_cast<host::CutBy>(by),
                               intact_end};
  return host::cut_record_text(number, record, names);
}

// The path a std::system_error was thrown with: its what() is "PATH: MESSAGE",
// and Python's OSError shows the message beside the file name itself.
std::string path_of(const std::system_error& error) {
  const std::string what = error.what();
  const std::string message = ": " + error.code().message();
  return what.ends_with(message) ? what.substr(0, what.size() - message.size()) : what;
}

py::object error_class(const char* name) { return py::module_::import("qad._errors").attr(name); }

void raise(const char* name, const py::tuple& args) {
  PyErr_SetObject(error_class(name).ptr(), args.ptr());
}

void translate(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const NotADatabaseError& error) {
    raise("NotADatabase", py::make_tuple(os_text(error.what())));
  } catch (const DamagedError& error) {
    py::object offset = error.offset ? py::object(py::int_(*error.offset)) : py::none();
    raise("DamagedDatabase", py::make_tuple(os_text(error.what()), offset, os_text(error.finding)));
  } catch (const host::FilterLibraryError& error) {
    raise("FilterError", py::make_tuple(os_text(error.what())));
  } catch (const std::system_error& error) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error.code().value(), error.code().message(),
                                                  os_text(path_of(error)))
                                       .ptr());
  } catch (const py::builtin_exception&) {
    throw;  // pybind11's own translator raises these
  } catch (const std::runtime_error& error) {
    raise("QadError", py::make_tuple(os_text(error.what())));
  }
}

}  // namespace
}  // namespace qad::python

PYBIND11_MODULE(_qad, module) {
  using qad::python::PlanHandle;
  using qad::python::PyReader;
  using qad::python::RunTuple;
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();
  module.doc() = "The database reader behind the qad package (use qad, not this module).";
  py::register_exception_translator(&qad::python::translate);
  // Pickled, so that read_many's plan of a damaged file reaches the worker
  // that reads it; its bytes are also its token, equal for equal plans.
  const auto bytes_of = [](const PlanHandle& handle) {
    return py::bytes(qad::python::plan_bytes(*handle.plan));
  };
  py::class_<PlanHandle>(module, "RecoveryPlan")
      .def(py::pickle(bytes_of,
                      [](const py::bytes& bytes) {
                        try {
                          return PlanHandle{std::make_shared<const qad::host::RecoveryPlan>(
                              qad::python::plan_from_bytes(std::string(bytes)))};
                        } catch (const qad::python::PlanBytesError& error) {
                          throw py::value_error(std::string("qad: ") + error.what());
                        }
                      }))
      .def("__dask_tokenize__", bytes_of);
  module.def("head_info", &qad::python::head_info, py::arg("path"), py::arg("values"),
             py::arg("code_page"), py::arg("filter") = "");
  // The threads a read takes by default: the CPUs the process may run on.
  module.def("usable_cpus", &qad::host::usable_cpus);
  module.def("looks_like_database", &qad::python::looks_like_database, py::arg("path"));
  module.def("cut_record_text", &qad::python::cut_record_text, py::arg("number"), py::arg("offset"),
             py::arg("first_empty"), py::arg("fields"), py::arg("names"), py::arg("by"),
             py::arg("intact_end"));
  // Names and errors as the tool prints them: no control reaches a terminal.
  module.def(
      "escape_controls",
      [](const py::bytes& text) { return qad::tool::escape_controls(std::string(text)); },
      py::arg("text"));
  qad::python::add_conversion(module);
  qad::python::add_stream_input(module);
  py::class_<PyReader>(module, "Reader")
      .def(py::init<const std::string&, const std::string&, const py::str&, std::optional<RunTuple>,
                    uint32_t, const std::string&, bool, const std::string&,
                    const std::optional<PlanHandle>&, uint32_t, bool>(),
           py::arg("path"), py::arg("values"), py::arg("code_page"), py::arg("run") = py::none(),
           py::arg("run_bytes") = 0, py::arg("filter") = "", py::arg("recover") = false,
           py::arg("like") = "", py::arg("plan") = py::none(), py::arg("run_end") = 0,
           py::arg("head_only") = false)
      .def("info", &PyReader::info)
      .def("chosen_encoding", &PyReader::chosen_encoding)
      .def("read_rows", &PyReader::read_rows, py::arg("max_rows"))
      .def("read_columns", &PyReader::read_columns, py::arg("max_rows"),
           py::arg("keep") = py::none())
      .def("read_columns_in_runs", &PyReader::read_columns_in_runs, py::arg("runs"),
           py::arg("keep") = py::none())
      .def("skip", &PyReader::skip, py::arg("count"))
      .def_property_readonly("done", &PyReader::done)
      .def_property_readonly("rows_read", &PyReader::rows_read)
      .def_property_readonly("expected_rows", &PyReader::expected_rows)
      .def_property_readonly("shortfall", &PyReader::shortfall)
      .def_property_readonly("recovery_plan", &PyReader::recovery_plan);
}
