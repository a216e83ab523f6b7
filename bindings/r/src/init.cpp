// The package's native routines, registered for .Call.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
SEXP icdo3to2_convert_codes(SEXP site, SEXP histology, SEXP behaviour, SEXP rows, SEXP explain);
SEXP icdo3to2_convert_file(SEXP input, SEXP output, SEXP format, SEXP report, SEXP review,
                           SEXP summary, SEXP replace_icdo2, SEXP layout, SEXP settings_file);

// The last number is the argument count R checks on .Call, so it must change with the signature;
// the null row ends the table.
static const R_CallMethodDef kCallMethods[] = {
    {"icdo3to2_convert_codes", reinterpret_cast<DL_FUNC>(&icdo3to2_convert_codes), 5},
    {"icdo3to2_convert_file", reinterpret_cast<DL_FUNC>(&icdo3to2_convert_file), 9},
    {nullptr, nullptr, 0},
};

// R finds this function by its name, R_init_ plus the library's name, when it loads the library.
void R_init_icdo3to2(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  // Routines can then be called only through their symbol objects, not by name strings.
  R_forceSymbols(dll, TRUE);
}
}
