// olmio: reading and writing header values, dimensions and the structure of a file.
#include "datalib/olmio/olmio_internal.h"

namespace {
int olmaccess_fail(int* pErrorValue, int* pstatus) {
  olm_set_result(pErrorValue, pstatus, RoutineFailed);
  return 0;
}
}  // namespace

int olm_read_header_string(int, int32_t, int, const char*, const char** String, int* e, int* s) {
  if (String) *String = nullptr;
  return olmaccess_fail(e, s);
}
int olm_read_header_line(int, int32_t, int, const char*, char*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_read_header_long(int, int32_t, int, const char*, int32_t*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_read_header_float(int, int32_t, int, const char*, float*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_write_header_string(int, int32_t, int, const char*, const char*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_write_header_line(int, int32_t, int, const char*, const char*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_write_header_long(int, int32_t, int, const char*, int32_t, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_write_header_float(int, int32_t, int, const char*, float, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_write_header_unit(int, int32_t, int, const char*, float, const char*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_delete_key(int, int32_t, int, const char*, int* e, int* s) { return olmaccess_fail(e, s); }
int olm_read_data_dimension(int, int32_t, int, int32_t**, size_t*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
int olm_test_header(int, int32_t, int, int* e, int* s) { return olmaccess_fail(e, s); }
const int32_t* olm_chain_numbers(int, int* e, int* s) {
  olmaccess_fail(e, s);
  return nullptr;
}
const int32_t* olm_block_numbers(int, int, int* e, int* s) {
  olmaccess_fail(e, s);
  return nullptr;
}
int olm_search_minmax_number(int, int, int32_t*, int32_t*, int* e, int* s) {
  return olmaccess_fail(e, s);
}
