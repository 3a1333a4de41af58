// olmio: the file table, opening and closing files, the active block.
#include "datalib/olmio/olmio_internal.h"

int olm_open_data_file(const char*, const char*, int* pErrorValue, int* pstatus) {
  olm_set_result(pErrorValue, pstatus, RoutineFailed);
  return -1;
}
int olm_search_stream(const char*, const char*, int* pErrorValue, int* pstatus) {
  olm_set_result(pErrorValue, pstatus, RoutineSucceeded);
  return -1;
}
void olm_close_data_file(int, int* pErrorValue, int* pstatus) {
  olm_set_result(pErrorValue, pstatus, RoutineSucceeded);
}
int olm_free_data_file() { return 1; }
int olm_free_all() { return 1; }
int olm_print_filetable(FILE*, int, int) { return -1; }

Data_File* olm_file_entry(int, int* perrval) {
  if (perrval) *perrval = InvalidStream;
  return nullptr;
}
Data_Chain* olm_find_chain(Data_File&, const char*) { return nullptr; }
Data_Block* olm_find_block(Data_Chain&, const char*) { return nullptr; }
Data_Chain* olm_insert_chain(Data_File&, const char*) { return nullptr; }
Data_Block* olm_insert_block(Data_Chain&, const char*) { return nullptr; }
bool olm_block_keys(Data_File&, int32_t, int, std::string&, std::string&, int* perrval) {
  if (perrval) *perrval = MissingKeyDefinition;
  return false;
}
int open_read_block(int, int32_t, int, Data_Block** pblock, int* perrval) {
  if (pblock) *pblock = nullptr;
  if (perrval) *perrval = RoutineFailed;
  return -1;
}
int open_write_block(int, int32_t, int, Data_Block** pblock, int* perrval) {
  if (pblock) *pblock = nullptr;
  if (perrval) *perrval = RoutineFailed;
  return -1;
}
int disk_write_block(Data_Block*, int* perrval) {
  if (perrval) *perrval = RoutineFailed;
  return -1;
}
int close_read_block(Data_Block*, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  return 0;
}
int close_write_block(Data_Block*, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  return 0;
}
Symbol_List* olm_general_symbols(Data_Block*) { return nullptr; }
Data_File* olm_block_file(Data_Block*) { return nullptr; }
