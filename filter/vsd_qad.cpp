// The filter's exported data objects: identity, sizes and month names.
#include "qad_proc.h"

namespace {
constexpr uint16_t kTypeId = 1208;
constexpr uint8_t kFilterCode = 122;
}  // namespace

extern "C" {

const uint32_t NTypesPerFilter = 1;

const IdentityEntry VwQadId[VW_ID_ENTRIES] = {
    {kTypeId, kFilterCode, "Q&A Database"},
};

const uint32_t InitDataOffset = qad::kMonthsOffset;

const char VwQadInit[VW_MONTH_COUNT][VW_MONTH_NAME_SIZE] = {
    "January ", "February ", "March ",     "April ",   "May ",      "June ",
    "July ",    "August ",   "September ", "October ", "November ", "December ",
};

}  // extern "C"
