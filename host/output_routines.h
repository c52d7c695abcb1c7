// The filter's output routines as member functions of a host's handler.
//
// register_output_routines() gives the filter, for each output id, a plain
// function made for the handler's type: it turns user1 back into the handler
// and calls the member, which the compiler inlines, so a call costs what a
// hand-written routine costs. A handler has these members:
//
//   void section_kind(int32_t kind);
//   void columns_begin();
//   void column_def(const ColumnDef* column);
//   void columns_end();
//   void field_text(const char* text_or_null);
//   void long_text(bool first, const char* text, int32_t count, int32_t more);
//   int32_t record_break(int32_t kind, uint32_t position);  // the answer to the break
#ifndef QAD_HOST_OUTPUT_ROUTINES_H
#define QAD_HOST_OUTPUT_ROUTINES_H

#include <cstdint>

#include "vwqad.h"

namespace qad::host {

template <typename Handler>
struct OutputRoutines {
  static Handler& of(uintptr_t user1) { return *reinterpret_cast<Handler*>(user1); }

  static int32_t section_kind(int32_t kind, uintptr_t user1, uintptr_t) {
    of(user1).section_kind(kind);
    return 0;
  }
  static int32_t columns_begin(uintptr_t user1, uintptr_t) {
    of(user1).columns_begin();
    return 0;
  }
  static int32_t column_def(const ColumnDef* column, uintptr_t user1, uintptr_t) {
    of(user1).column_def(column);
    return 0;
  }
  static int32_t columns_end(uintptr_t user1, uintptr_t) {
    of(user1).columns_end();
    return 0;
  }
  static int32_t field_text(const char* text_or_null, uintptr_t user1, uintptr_t) {
    of(user1).field_text(text_or_null);
    return 0;
  }
  template <bool first>
  static int32_t long_text(const char* text, int32_t count, int32_t more, uintptr_t user1,
                           uintptr_t) {
    of(user1).long_text(first, text, count, more);
    return 0;
  }
  static int32_t record_break(int32_t kind, uint32_t position, uintptr_t user1, uintptr_t) {
    return of(user1).record_break(kind, position);
  }

  // Typed here so that a routine that does not match its typedef fails to build.
  static constexpr SOSectionKindFn kSectionKind = &section_kind;
  static constexpr SOColumnsBeginFn kColumnsBegin = &columns_begin;
  static constexpr SOColumnDefFn kColumnDef = &column_def;
  static constexpr SOColumnsEndFn kColumnsEnd = &columns_end;
  static constexpr SOFieldTextFn kFieldText = &field_text;
  static constexpr SOLongTextFn kLongTextFirst = &long_text<true>;
  static constexpr SOLongTextFn kLongTextMore = &long_text<false>;
  static constexpr SOBreakFn kBreak = &record_break;
};

template <typename Fn>
VwRoutine as_routine(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

// Registers every output routine for handler, and handler as user1, on proc;
// set_so_rtn and set_user are the filter's, from its routine table or linked.
template <typename Handler>
void register_output_routines(Handler& handler, QadProc* proc, VwSetSoRtnFn set_so_rtn,
                              VwSetUserFn set_user) {
  using R = OutputRoutines<Handler>;
  set_user(reinterpret_cast<uintptr_t>(&handler), 0, proc);
  set_so_rtn(SO_ID_SECTION_KIND, as_routine(R::kSectionKind), proc);
  set_so_rtn(SO_ID_COLUMNS_BEGIN, as_routine(R::kColumnsBegin), proc);
  set_so_rtn(SO_ID_COLUMN_DEF, as_routine(R::kColumnDef), proc);
  set_so_rtn(SO_ID_COLUMNS_END, as_routine(R::kColumnsEnd), proc);
  set_so_rtn(SO_ID_FIELD_TEXT, as_routine(R::kFieldText), proc);
  set_so_rtn(SO_ID_LONG_TEXT_FIRST, as_routine(R::kLongTextFirst), proc);
  set_so_rtn(SO_ID_LONG_TEXT_MORE, as_routine(R::kLongTextMore), proc);
  set_so_rtn(SO_ID_BREAK, as_routine(R::kBreak), proc);
}

}  // namespace qad::host

#endif  // QAD_HOST_OUTPUT_ROUTINES_H
