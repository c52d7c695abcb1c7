// The filter's routine table with each routine under its own type, as a host
// calls them: filled from the table VwGetRtns gives.
#ifndef QAD_HOST_FILTER_ROUTINES_H
#define QAD_HOST_FILTER_ROUTINES_H

#include "vwqad.h"

namespace qad::host {

struct FilterRoutines {
  VwStreamOpenFn stream_open;
  VwStreamSectionFn stream_section;
  VwStreamReadFn stream_read;
  VwStreamTellFn stream_tell;
  VwStreamSeekFn stream_seek;
  VwGetInfoFn get_info;
  VwGetDataFn get_data;
  VwSetDataFn set_data;
  VwLocalUpFn local_up;
  VwLocalDownFn local_down;
  VwAllocProcFn alloc_proc;
  VwFreeProcFn free_proc;
  VwSetUserFn set_user;
  VwSetSoRtnFn set_so_rtn;
  VwStreamCloseFn stream_close;
  VwStreamReadRecordFn stream_read_record;
  VwDoSpecialFn do_special;
  // Not in the table: looked up by name, null for a filter without it.
  VwStreamSelectFn stream_select;
};

// The slots of the table typed; a slot the table leaves empty stays null, and
// so does stream_select, which the table does not hold.
inline FilterRoutines typed_routines(const VwRoutine (&table)[VW_RTN_COUNT]) {
  FilterRoutines r{};
  r.stream_open = reinterpret_cast<VwStreamOpenFn>(table[VW_RTN_STREAM_OPEN]);
  r.stream_section = reinterpret_cast<VwStreamSectionFn>(table[VW_RTN_STREAM_SECTION]);
  r.stream_read = reinterpret_cast<VwStreamReadFn>(table[VW_RTN_STREAM_READ]);
  r.stream_tell = reinterpret_cast<VwStreamTellFn>(table[VW_RTN_STREAM_TELL]);
  r.stream_seek = reinterpret_cast<VwStreamSeekFn>(table[VW_RTN_STREAM_SEEK]);
  r.get_info = reinterpret_cast<VwGetInfoFn>(table[VW_RTN_GET_INFO]);
  r.get_data = reinterpret_cast<VwGetDataFn>(table[VW_RTN_GET_DATA]);
  r.set_data = reinterpret_cast<VwSetDataFn>(table[VW_RTN_SET_DATA]);
  r.local_up = reinterpret_cast<VwLocalUpFn>(table[VW_RTN_LOCAL_UP]);
  r.local_down = reinterpret_cast<VwLocalDownFn>(table[VW_RTN_LOCAL_DOWN]);
  r.alloc_proc = reinterpret_cast<VwAllocProcFn>(table[VW_RTN_ALLOC_PROC]);
  r.free_proc = reinterpret_cast<VwFreeProcFn>(table[VW_RTN_FREE_PROC]);
  r.set_user = reinterpret_cast<VwSetUserFn>(table[VW_RTN_SET_USER]);
  r.set_so_rtn = reinterpret_cast<VwSetSoRtnFn>(table[VW_RTN_SET_SO_RTN]);
  r.stream_close = reinterpret_cast<VwStreamCloseFn>(table[VW_RTN_STREAM_CLOSE]);
  r.stream_read_record = reinterpret_cast<VwStreamReadRecordFn>(table[VW_RTN_STREAM_READ_RECORD]);
  r.do_special = reinterpret_cast<VwDoSpecialFn>(table[VW_RTN_DO_SPECIAL]);
  return r;
}

}  // namespace qad::host

#endif  // QAD_HOST_FILTER_ROUTINES_H
