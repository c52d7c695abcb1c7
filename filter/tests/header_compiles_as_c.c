/* The host header must compile as plain C. */
#include "vwqad.h"

int header_compiles_as_c(void) { return (int)sizeof(ColumnDef); }
