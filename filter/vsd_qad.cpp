// The filter's exported data objects: identity, sizes and month names.
#include "qad_proc.h"

extern "C" {

const uint32_t NTypesPerFilter = 1;

const IdentityEntry VwQadId[VW_ID_ENTRIES] = {
    {VW_QAD_TYPE_ID, VW_QAD_FILTER_CODE, VW_QAD_TYPE_NAME},
};

const uint32_t InitDataOffset = qad::kMonthsOffset;

const char VwQadInit[VW_MONTH_COUNT][VW_MONTH_NAME_SIZE] = {
    "January ", "February ", "March ",     "April ",   "May ",      "June ",
    "July ",    "August ",   "September ", "October ", "November ", "December ",
};

}  // extern "C"
