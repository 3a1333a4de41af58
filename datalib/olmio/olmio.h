// olmio: the OLM data-file library (header text, data types, file table, header and data
// access). Public interface: what callers outside datalib/olmio use (internals: olmio_internal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Status values of the library's interface functions.
constexpr int status_success = 0;
constexpr int status_error = 100;

// Error values reported through the library's error out-parameter.
enum OlmErrorValue : int {
  RoutineFailed = -1,
  RoutineSucceeded = 0,
  CouldNotMallocMemory = 1,
  CouldNotFreeHeaders = 2,
  CouldNotGetBinaryArray = 3,
  NoMoreStreamsAvailable = 4,
  InvalidStream = 5,
  CouldNotOpenFile = 6,
  EndOfFileDetected = 7,
  CompressionError = 8,
  CouldNotFindHeader = 9,
  CouldNotFindSymbol = 10,
  BadDataBlock = 12,
  CouldNotFindKeyword = 13,
  WriteDataError = 14,
  ReadDataError = 15,
  NoFileOpen = 16,
  NotQERNDataFile = 17,
  NoDataBlocksFound = 18,
  BlockIDDuplicaton = 19,
  ExternalData = 20,
  FileIsNotWritable = 21,
  FileIsNotOpened = 22,
  IncompatibleOpeningModes = 23,
  CouldNotCloseFile = 24,
  CouldNotCloseBlock = 25,
  CouldNotInsertChain = 26,
  CouldNotInsertBlock = 27,
  CouldNotInsertSymbol = 28,
  MissingKeyDefinition = 29,
  GeneralBlockNotFirst = 30,
  ErrorCreatingGeneralBlock = 31,
  ErrorReadingGeneralBlock = 32,
  ErrorLocatingBlocks = 33,
  CouldNotSetBuffer = 34,
  NumberConversionFailed = 35,
  DataConversionFailed = 36,
  DataBufferTooSmall = 37,
  MissingArrayDimensions = 38,
  NotNdData = 39,
  Not2dData = 40,
  CouldNotWriteDimension = 41,
  CouldNotReadDimension = 42,
  CouldNotWriteBinary = 43,
  CannotReOpenGeneralBlock = 44,
  CannotOpenAsBslFile = 45,
  CouldNotInsertElement = 46,
  CouldNotDeleteString = 47,
  CouldNotFindHeaderKey = 48,
  CouldNotCreateHeader = 49,
  CouldNotReadGeneralHeader = 50,
  CouldNotReadHeader = 51,
  CouldNotFindStatParamKey = 52,
  CouldNotUpdateChainInfo = 53,
  CouldNotUpdateFileInfo = 54,
  NoKeyGiven = 55,
  FileLockedByAnotherWriter = 56,  // an output file that another open (run) is writing
};

// Text of an error value: "\n<name>\n", or "\nUnknownErrorValue : <n>\n" for
// a value without a name; at most 511 characters.
std::string olm_report_data_error(int ErrorValue);

// ---------------------------------------------------------------------------
// Format version written into general headers.

constexpr const char* DATA_FORMAT_VERSION = "2.42";

// ---------------------------------------------------------------------------
// Key comparison (olmio_keys.cpp).

// Compares two keys (header keys, chain keys, block keys, type names).
// sortmode 0: case kept; 1: case-insensitive; 2: case-insensitive, texts
// compared as signed decimal numbers ("9" < "10", "-1" < "1"). In every mode a
// key beginning with "OLM_" (any case) is smaller than one that does not, only
// the graphic characters of the first 64 characters take part, and a key's
// continuation keys ("key~1", "key~2", ...) follow it in increasing depth.
// Returns a negative number, 0 or a positive number. Any other sortmode prints
// "ERROR: Unknown sortmode" on standard output and ends the process (-1).
int compare_keys(const char* key1, const char* key2, int sortmode);

// Number of a compression name (cmpr_string2compression), names compared as
// header keys (compare_keys mode 1: case and blanks ignored).
int olm_string2compression(const char* name);

// ---------------------------------------------------------------------------
// Values: the stored (encoded) form of header values (olmio_values.cpp).

// Process setting: maximum physical line width of written values (0: values
// stay on one line). Used for every value stored afterwards. Returns 0.
int olm_set_max_line_width(uint32_t value);
// The maximum line width in force.
uint32_t olm_max_line_width();

// ---------------------------------------------------------------------------
// Key order of written headers (olmio_keyorder.cpp).

// Installs a key order table: patterns, the last entry null. The caller keeps
// the table alive; null reinstalls the default table of 41 patterns.
void olm_keyorder_set_table(const char* const* table);
// Reinstalls the default table, the state at start. For tests.
void olm_keyorder_reset();
// The table in force.
const char* const* olm_keyorder_table();
// Prints every pattern of the table in force as "keyorder_DefaultTable[%u] = %s\n".
void olm_keyorder_print_table(FILE* out);

// ---------------------------------------------------------------------------
// Binary data types, byte orders and machine types (olmio_types.cpp).

// Data types (value of DataType).
constexpr int OLM_DT_INVALID = 0;
constexpr int OLM_DT_UNSIGNED_BYTE = 1;
constexpr int OLM_DT_SIGNED_BYTE = 2;
constexpr int OLM_DT_UNSIGNED_SHORT = 3;
constexpr int OLM_DT_SIGNED_SHORT = 4;
constexpr int OLM_DT_UNSIGNED_INTEGER = 5;
constexpr int OLM_DT_SIGNED_INTEGER = 6;
constexpr int OLM_DT_UNSIGNED_64 = 7;
constexpr int OLM_DT_SIGNED_64 = 8;
constexpr int OLM_DT_FLOAT_VALUE = 9;
constexpr int OLM_DT_DOUBLE_VALUE = 10;
constexpr int OLM_DT_QUADRUPLE_VALUE = 11;
constexpr int OLM_DT_UNASSIGNED = 12;

// Byte orders (value of ByteOrder).
constexpr int OLM_BO_INVALID = 0;
constexpr int OLM_BO_LOW_BYTE_FIRST = 1;
constexpr int OLM_BO_HIGH_BYTE_FIRST = 2;
constexpr int OLM_BO_FIXED_BYTE_ORDER = 3;

// Machine types (element types of arrays handed to and from callers).
constexpr int OLM_MT_INVALID = 0;
constexpr int OLM_MT_UNSIGNED_CHAR = 1;
constexpr int OLM_MT_CHAR = 2;
constexpr int OLM_MT_UNSIGNED_SHORT = 3;
constexpr int OLM_MT_SHORT = 4;
constexpr int OLM_MT_UNSIGNED_INT = 5;
constexpr int OLM_MT_INT = 6;
constexpr int OLM_MT_UNSIGNED_LONG = 7;  // 32 bits
constexpr int OLM_MT_LONG = 8;           // 32 bits
constexpr int OLM_MT_FLOAT = 9;
constexpr int OLM_MT_DOUBLE = 10;
constexpr int OLM_MT_LONG_DOUBLE = 11;

// Main name of a data type; "Invalid" for numbers outside 0 to 12.
const char* olm_datatype2string(int data_type);
// Number of a data type name, main name or alias (case and blanks ignored); 0
// when none matches or string is null.
int olm_string2datatype(const char* string);
// Bytes per element of a data type; 0 for 0, 12 and numbers outside 1 to 12.
size_t olm_data_sizeof(int data_type);
// "LowByteFirst", "HighByteFirst", "FixedByteOrder"; "Invalid" otherwise.
const char* olm_byteorder2string(int byte_order);
// 1 to 3 for the byte order names (case and blanks ignored), 0 otherwise.
int olm_string2byteorder(const char* string);
// The byte order of this machine: 1 (LowByteFirst) or 2 (HighByteFirst).
int olm_byteorder();
// Bytes per element of a machine type; 0 for 0, 11 and numbers outside 1 to 10.
size_t olm_machine_sizeof(int mtype);
// Name of a machine type ("float", "unsigned long", ...); "Invalid" outside 0 to 11.
const char* MachineType2String(int mtype);
// Number of a machine type name (case and blanks ignored); 0 when none matches.
int String2MachineType(const char* name);
// Machine type of a stored data type (0: not convertible), and back.
int olm_datatype2machinetype(int dtype);
int olm_machinetype2datatype(int mtype);
// Number of elements of a dimension array (element 0 the number of
// dimensions, then the sizes): 1 for 0 dimensions; 0 for a null array, a
// negative count, a size below 1 or a product above 4294967295.
uint32_t olm_dim_product(const int32_t* dim);
// Copies n elements of item bytes from src to dest, reversing the bytes of
// each element; dest may equal src. A null dest or src prints
// "SEVERE: olm_bswap: NULL pointer\n" on the error stream and ends the process (-1).
void olm_bswap(void* dest, const void* src, size_t item, uint32_t n);
// True for the machine types that arrays can be converted into: "unsigned
// short", "short", "int", "long", "float" and "double".
bool olm_machine_is_output_type(int mtype);
// Converts n elements of machine type mtype_src at src into mtype_dest at
// dest, adding value_offset; integers are rounded half up and clipped (to
// "unsigned short" also from integers), integer outputs from integer inputs
// keep the low bits. dest may equal src when the buffer holds the output.
// Returns 0, or -1 (nothing written) for a source type 0 or "long double" or a
// destination other than "unsigned short", "short", "int", "long", "float",
// "double". A null array prints "SEVERE: olm_machine2machine: NULL pointer\n"
// on the error stream and ends the process (-1).
int olm_machine2machine(void* dest, int mtype_dest, const void* src, int32_t value_offset,
                        int mtype_src, uint32_t n);
// Print the data type and machine type tables on standard output.
void olm_showdatatypes(int full);
void olm_showmachinetypes(int full);

// ---------------------------------------------------------------------------
// The array of a block in memory and its normalisation (olmio_renorm.cpp).

// The memory behind a block's array: the library's own or a caller's. Its
// pointer, size and owner change together, and only through olm_buffer_own
// and olm_buffer_borrow, so that they cannot disagree.
class Data_Buffer {
 public:
  void* Data() const { return data_; }                         // the array, or null
  size_t DataBufferLen() const { return len_; }                // bytes behind Data()
  bool ExternalDataAlloc() const { return data_ && !store_; }  // Data() is the caller's

 private:
  friend void olm_buffer_own(Data_Buffer& buffer, std::unique_ptr<unsigned char[]> store,
                             size_t len);
  friend void olm_buffer_borrow(Data_Buffer& buffer, void* data, size_t len);
  std::unique_ptr<unsigned char[]> store_;  // memory owned by the library, or null
  void* data_ = nullptr;                    // store_'s memory, the caller's, or null
  size_t len_ = 0;                          // bytes
};

// Gives the buffer the library's array store of len bytes (null: no array),
// releasing the memory the buffer owned before.
void olm_buffer_own(Data_Buffer& buffer, std::unique_ptr<unsigned char[]> store, size_t len);
// Gives the buffer the caller's array data of len bytes (null: no array),
// releasing the memory the buffer owned before. The caller keeps data alive
// while the block uses it.
void olm_buffer_borrow(Data_Buffer& buffer, void* data, size_t len);

// The data part of a block: the array and how its bytes are to be read.
// Copying or growing DimStore leaves no stale pointer: DataDim() is taken
// from it each time.
struct Data_Array {
  Data_Buffer Buffer;                              // the array and whose memory it is
  size_t DataLen = 0;                              // bytes in use
  int32_t DataByteOrder = OLM_BO_HIGH_BYTE_FIRST;  // byte order of the elements
  int32_t DataRasterConfiguration = 1;             // raster configuration number
  int32_t DataCompression = 0;                     // compression of the bytes in Data
  int32_t DataType = OLM_DT_FLOAT_VALUE;           // data type of the elements
  int32_t DataValueOffset = 0;                     // added to every value when read
  std::vector<int32_t> DimStore;  // dimension array (n, dim_1 .. dim_n, 0); empty: none
  bool DataExternal = true;       // Data does not hold the block's stored array

  // The dimension array, or null when there is none.
  int32_t* DataDim() { return DimStore.empty() ? nullptr : DimStore.data(); }
  const int32_t* DataDim() const { return DimStore.empty() ? nullptr : DimStore.data(); }
};

// Turns a block's freshly read array into machine type mtype: byte order of
// this machine, raster configuration 1, value offset applied. The output goes
// into buffer (buflen bytes) when given (a buffer that is the block's own
// array counts as none), else into the block's own array when it is large
// enough, else into a new array. Afterwards the block's array is the output
// (caller-owned exactly when it is buffer), DataLen its size, byte order the
// machine's, raster configuration 1, offset 0, data type 0, DataExternal set.
// Errors (*perrval, may be null): ExternalData (no stored array),
// MissingArrayDimensions, DataBufferTooSmall (with "ERROR: renorm_data_array:
// allocated buffer < %lu bytes\n" on the error stream), CouldNotMallocMemory
// ("... malloc of %lu bytes failed\n"), DataConversionFailed (types that
// cannot be converted, a stored array shorter than its dimensions, a failed
// reordering). On failure the block is left unchanged.
void olm_renorm_data_array(Data_Array& block, void* buffer, size_t buflen, int mtype, int* perrval);

// ---------------------------------------------------------------------------
// The file table: opening and closing data files (olmio_table.cpp).
//
// Every interface function below ends with two out-parameters, both of which
// may be null: the error value (an OlmErrorValue, RoutineSucceeded on
// success) and the status (status_success or status_error).

// Limits of the library.
constexpr uint32_t OlmMaxFiles = 20;       // open files (streams 0 to 19)
constexpr uint32_t OlmMaxDataChains = 20;  // data chains (reported only)
constexpr uint32_t OlmBufferSize = 512;    // bytes of each stream's buffer
uint32_t olm_maxfiles();
uint32_t olm_maxkeylen();
uint32_t olm_maxvallen();
uint32_t olm_maxlinlen();
uint32_t olm_maxdatachains();
uint32_t olm_buffersize();
uint32_t olm_maxdimensions();

// Opens a data file and returns its stream number, -1 on failure. Modes
// (case-sensitive): "new" (created or truncated; a compressed name is written
// into a temporary stream and compressed at close), "old" (existing file for
// update, at least one block), "any" (existing for update, else created),
// "append" (blocks go to the end, nothing is scanned), "read" (read only; a
// compressed name is inflated first), "temp" (no disk file; blocks stay in
// memory). Files that are not OLM files are opened by the BSL reader.
// Errors: CouldNotOpenFile (missing file, bad mode, compressed name with "old"
// or "any"), NoMoreStreamsAvailable (20 files open), CouldNotMallocMemory,
// CouldNotSetBuffer, ErrorCreatingGeneralBlock, ErrorReadingGeneralBlock (not
// an OLM file, unreadable general header), ErrorLocatingBlocks,
// CouldNotFindHeader ("old" on a file without any block), CannotOpenAsBslFile,
// CompressionError (an unreadable compressed file), FileLockedByAnotherWriter
// (a mode that writes, on a file that another open file is writing: each file
// opened for writing holds an exclusive advisory lock while it is open; the
// file is then left as it was).
int olm_open_data_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

// Stream number of the open file with exactly this name (the lowest one), -1
// with success when there is none. When the file's opening does not allow
// mode, the stream number comes with IncompatibleOpeningModes and status_error.
int olm_search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

// Writes the active block, compresses the file when it was opened under a
// compressed name, and frees the entry. A stream outside 0 to 19 or a free
// entry is ignored (success). Errors (the file then stays open): the write
// error of the active block (WriteDataError ...), CompressionError,
// FileIsNotWritable, CouldNotOpenFile; CouldNotCloseFile when the stream
// cannot be closed (the entry is freed all the same).
void olm_close_data_file(int stream, int* pErrorValue, int* pstatus);

// Removes the disk file of an open stream when its opening created it and
// nothing has been written to it yet (a run that failed before its first
// image); the stream stays open and is closed as usual. Returns 1 when the
// file was removed, else 0 (any other stream, a file that existed before,
// a file with data).
int olm_remove_unused_file(int stream);

// Frees every entry of the file table without writing anything. Returns 1.
int olm_free_data_file();
// Frees the history blocks, the header lists and every file. Returns 1.
int olm_free_all();

// Version texts: the package version, the module's version line and the
// data format version "2.42".
const char* olm_libversion();
const char* olmio_version();
const char* olm_dataformat_version();

// Diagnostic listing of every used entry of the file table (level > 0);
// returns 0, or -1 before the table has been used.
int olm_print_filetable(FILE* out, int level, int verbose);

// Process settings, used for everything opened or written afterwards. Each
// setter returns 0; the getters give the value in force.
int olm_general_block(int writetodisk);         // write a general header (default 0)
int olm_headersize(int writetodisk);            // write OLM_HeaderSize (default 1)
int olm_set_minimumheadersize(uint32_t value);  // least header length (default 8192)
int olm_set_datatype(int value);                // output data type (0: the caller's)
int olm_set_datacompression(int value);         // output compression (0: none)
int olm_set_datavalueoffset(int32_t value);     // output data value offset (default 0)
int olm_set_bsl_input_byteorder(int value);     // byte order of BSL input (0: as found)
int olm_general_block_setting();
int olm_headersize_setting();
uint32_t olm_minimumheadersize_setting();
int olm_datatype_setting();
int olm_datacompression_setting();
int32_t olm_datavalueoffset_setting();
int olm_bsl_input_byteorder_setting();
// Following files that are still being written (default 0): HDF5 files are
// opened without taking their file lock, so that a writer is never blocked,
// and in single-writer/multiple-reader mode when their writer uses it; their
// frame stacks can then grow (olm_refresh_data_file).
int olm_set_follow(int value);
int olm_follow_setting();
// Re-reads the extent of a file opened while following that can grow (the
// frame stack of an HDF5 file) and enters its new frames as blocks of chain
// 1. Returns 1 with the number of frames now known in *pframes, or 0 for a
// file that cannot grow (*pframes untouched). Error values: InvalidStream,
// NoFileOpen, CouldNotInsertBlock, CouldNotMallocMemory; a file that cannot be
// opened again for the moment is not an error (no new frames).
int olm_refresh_data_file(int stream, int32_t* pframes, int* pErrorValue, int* pstatus);
// TIFF output: dummy pixels keep the dummy value (keep 1) instead of NaN (0, default).
int olm_set_output_dummies(int keep);
int olm_output_dummies_setting();
// NeXus output: frames compressed with Bitshuffle/LZ4 (on 1) when the filter
// plugin is found, instead of what the data compression asks for (0, default).
int olm_set_output_bitshuffle(int on);
int olm_output_bitshuffle_setting();
// Frees every file, history block and header list (as olm_free_all) and puts
// every setting back to its default, the line width, key order table and
// allocation limit included. For tests.
void olmio_reset();
// Diagnostic traces of the library on (value > 0) or off; returns 0.
int olmio_debug(int value);
int olmio_debug_level();

// ---------------------------------------------------------------------------
// Header access (olmio_access.cpp).
//
// A header value is addressed by stream, block number (ignored for chain 0)
// and chain number (0 the general header, 1 image data, -1 variance data).
// Keys compare as compare_keys mode 1. A key missing in a data block that
// does not begin with "OLM_" is looked up in the general header.
//
// The read functions make the block active and return 0 when the block does
// not exist (CouldNotFindHeader) or the key is in neither header
// (CouldNotFindSymbol), both with status_error; otherwise 1, with
// status_error when the block could not be made active (ReadDataError ...)
// or the value could not be converted (NumberConversionFailed). A null key
// gives NoKeyGiven, status_error and 1. Stream errors: InvalidStream (not 0
// to 19), NoFileOpen (free entry), MissingKeyDefinition.

// *String receives the decoded string in the library's buffer; valid until
// the key is written, another block of the file becomes active or the file
// is closed.
int olm_read_header_string(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                           const char** String, int* pErrorValue, int* pstatus);
// Copies at most 1023 characters of the string into Value (at least 1024
// characters) and terminates it.
int olm_read_header_line(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                         char* Value, int* pErrorValue, int* pstatus);
// The string as an integer expression (text after it ignored).
int olm_read_header_long(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                         int32_t* Value, int* pErrorValue, int* pstatus);
// The string as a floating expression with units (text after it ignored).
int olm_read_header_float(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          float* Value, int* pErrorValue, int* pstatus);

// The write functions make the block active for writing (chain and block
// created when needed), store the value under the key (replacing an earlier
// one) and mark the header changed; they return 1, or 0 on failure:
// GeneralBlockNotFirst (chain 0 after a data block of the file was active),
// CouldNotInsertChain, CouldNotInsertBlock, CouldNotInsertSymbol,
// FileIsNotWritable (a file opened "read"), WriteDataError (writing the
// previous active block failed), NumberConversionFailed.
int olm_write_header_string(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                            const char* Value, int* pErrorValue, int* pstatus);
int olm_write_header_line(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          const char* Value, int* pErrorValue, int* pstatus);
// The value in decimal.
int olm_write_header_long(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          int32_t Value, int* pErrorValue, int* pstatus);
// The value with 7 significant digits in the general floating format.
int olm_write_header_float(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                           float Value, int* pErrorValue, int* pstatus);
// The value expressed in unit with 7 digits and "_unit"; an empty or null
// unit writes as olm_write_header_float.
int olm_write_header_unit(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          float Value, const char* unit, int* pErrorValue, int* pstatus);

// Removes a key and its continuation keys; returns 1. Keys beginning with
// "OLM_" are refused (CouldNotDeleteString, 0). A missing block or key is
// success without change.
int olm_delete_key(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                   int* pErrorValue, int* pstatus);

// Dimensions of a block from Dim_1, Dim_2, ... (block, then general header).
// *pDataArraySize becomes the byte size of the stored array. When *pDim is a
// dimension array (element 0 its number of dimensions) the dimensions are
// copied into it (missing ones 1); otherwise *pDim is set to the library's
// array, valid until the block is released. Returns 0 when the block does not
// exist (CouldNotFindHeader), else 1; errors CouldNotReadDimension (no Dim_1
// or a bad value), NotNdData (a surplus dimension other than 1).
int olm_read_data_dimension(int stream, int32_t DataNumber, int DataChain, int32_t** pDim,
                            size_t* pDataArraySize, int* pErrorValue, int* pstatus);

// 1 when the block exists, 0 when not (both success). Nothing is read.
int olm_test_header(int stream, int32_t DataNumber, int DataChain, int* pErrorValue, int* pstatus);
// Number array of the file's chains (element 0 the count, then the chain
// numbers in increasing order), owned by the library and rebuilt at each
// call; null on failure (CouldNotUpdateFileInfo: a chain key without number).
const int32_t* olm_chain_numbers(int stream, int* pErrorValue, int* pstatus);
// Number array of the blocks of a chain, owned by the library and rebuilt at
// each call; null with success when the chain does not exist, null with
// CouldNotUpdateChainInfo when a block key is no integer expression.
const int32_t* olm_block_numbers(int stream, int DataChain, int* pErrorValue, int* pstatus);
// Smallest and largest block number of a chain; returns 1, or 0 with
// CouldNotFindHeader (no such chain) or NoDataBlocksFound (no block).
int olm_search_minmax_number(int stream, int DataChain, int32_t* pMinNumber, int32_t* pMaxNumber,
                             int* pErrorValue, int* pstatus);
// Position where the scan of an open file met damage and stopped, or -1 (also
// for a stream that is not open). Blocks behind it are unknown: asking for a
// block the file does not list then gives BadDataBlock instead of
// CouldNotFindHeader.
int64_t olm_damaged_position(int stream);

// ---------------------------------------------------------------------------
// Data read and write (olmio_data.cpp).
//
// A block's array is addressed like its header values (stream, block number,
// chain number). The four functions end with the error value and the status
// (both may be null). Dimension arrays: element 0 the number of dimensions,
// then the sizes (dimension 1 fastest).

// Reads the array of a block converted into machine type MachineType: byte
// order of this machine, raster configuration 1, value offset added,
// compressed data inflated. On entry *ppData may be a caller's buffer of
// *pDataArraySize bytes (or null) and *pDim a caller's dimension array (or
// null). The stored bytes go into the caller's buffer when it is large enough
// for them, the converted array always into the caller's buffer when one is
// given. On return *ppData is the array, *pDataArraySize the length of the
// buffer behind it and *pDim the dimensions (a caller's array is filled,
// missing sizes 1). Without a caller's buffer the array belongs to the
// library and stays valid until another block of the file becomes active or
// the file is closed; the same holds for the dimension array. Every call reads
// the block from the file again.
// Errors: InvalidStream, NoFileOpen, MissingKeyDefinition, CouldNotFindHeader
// (no such block), CouldNotGetBinaryArray (no dimensions, an unknown data
// type or compression, too few bytes on disk, corrupt compressed data, an
// external binary file that cannot be opened; the reason is printed after
// "ERROR: get_binary_array:" on the error stream), CouldNotMallocMemory,
// NotNdData (a surplus dimension other than 1 for the caller's dimension
// array), DataBufferTooSmall, DataConversionFailed (a type that cannot be
// converted).
void olm_read_data(int stream, int32_t DataNumber, int DataChain, int32_t** pDim,
                   size_t* pDataArraySize, void** ppData, int MachineType, int* pErrorValue,
                   int* pstatus);

// Reads the array of a block as stored (inflated, but not byte-swapped,
// reordered or offset) and reports how to read it: data type, value offset,
// byte order and raster configuration as the header says (with their
// defaults). A caller's buffer in *ppData must hold the stored array
// (CouldNotGetBinaryArray otherwise). Buffers and dimensions as for
// olm_read_data; the out-parameters may be null.
void olm_read_data_raw(int stream, int32_t DataNumber, int DataChain, int32_t** pDim,
                       size_t* pDataArraySize, void** ppData, int* pDataType,
                       int32_t* pDataValueOffset, int* pByteOrder, int32_t* pRasterConfiguration,
                       int* pErrorValue, int* pstatus);

// Writes an array of MachineType elements with the dimensions Dim into a
// block and writes the block to the file at once. The stored data type is
// the process setting (olm_set_datatype), or the type of MachineType when
// that is 0; with a value offset o set (olm_set_datavalueoffset) the stored
// values are x - o (reading adds o back). Types are converted as
// olm_machine2machine does. The array is only read during the call.
// Errors: those of olm_write_data_raw, DataConversionFailed (an output type
// without a convertible machine type, unless it is the caller's own type),
// CouldNotMallocMemory.
void olm_write_data(int stream, int32_t DataNumber, int DataChain, const int32_t* Dim,
                    const void* pData, int MachineType, int* pErrorValue, int* pstatus);

// Writes bytes that are already in their stored form, with their
// description, into a block and writes the block to the file at once
// (header keys Dim_1 ..., DataType, DataValueOffset (removed when 0),
// ByteOrder, DataRasterConfiguration (removed when 1) and Compression). The
// data are compressed when the output compression (olm_set_datacompression)
// is "GzipCompression" or "ZCompression".
// Errors: InvalidStream, NoFileOpen, MissingKeyDefinition, GeneralBlockNotFirst,
// FileIsNotWritable, CouldNotInsertChain, CouldNotInsertBlock,
// MissingArrayDimensions (no or invalid dimension array), CouldNotWriteBinary
// (no data, a data type, byte order or compression without a name),
// CouldNotWriteDimension, WriteDataError (the block could not be written,
// also data that do not compress into their own size; the block is then
// marked bad and never written again), CouldNotMallocMemory.
void olm_write_data_raw(int stream, int32_t DataNumber, int DataChain, const int32_t* Dim,
                        const void* pData, int DataType, int32_t DataValueOffset, int ByteOrder,
                        int32_t RasterConfiguration, int* pErrorValue, int* pstatus);

// The raster functions of datalib/raster under the library's prefix.
// olm_raster_normalization returns 0, or -1 when the data cannot be reordered.
int olm_raster_normalization(void* dest, const void* src, const int32_t* data_dim,
                             int32_t raster_configuration, size_t item);
int32_t olm_raster_multiplication(int32_t a, int32_t x);
int32_t olm_raster_inversion(int32_t x);
int32_t olm_raster_order2number(const int32_t* order);

// For tests: arrays of more than limit bytes that the data functions
// allocate fail as if memory were exhausted (0: no limit).
void olm_data_allocation_limit(size_t limit);

// ---------------------------------------------------------------------------
// History lines (olmio_history.cpp).
//
// A history key (the framework uses "i0") names a block of history lines: the
// lines read from a header (keys "History-1", "History-2", ...) and the run's
// own line, built word by word, which is written under the next free key.
// History keys are compared with compare_keys in mode 1.

// True when a word is enclosed in double quotes in the run's line: it is empty
// (or absent), or it does not start with a double quote and contains white
// space or one of "()[]{}*".
bool olm_history_needs_quotes(const char* argument);

// Creates the block of history_key, or empties it (run's line and header lines
// dropped); the run's line is empty and its key "History-1". Returns 1, 0 for
// an absent key.
int olm_history_new(const char* history_key);
// Appends a word to the run's line, in double quotes when it needs them: a
// blank first when the line is not empty, the word cut to the room left in the
// 2048 characters; a required word (no skip before it) advances the short
// length. Returns 1, 0 when the block does not exist.
int olm_history_argv(const char* history_key, const char* argument);
// As olm_history_argv, never quoted.
int olm_history_argv_noquotes(const char* history_key, const char* argument);
// The next word added is optional (does not advance the short length).
// Returns 1, 0 when the block does not exist.
int olm_history_skip(const char* history_key);
// The next word added is required again. Returns 1, 0 when the block does not exist.
int olm_history_take(const char* history_key);
// Cuts the run's line after its last required word; nothing happens while the
// current key is empty or the line is empty. Returns 1, 0 when the block does
// not exist.
int olm_history_argv_shorten(const char* history_key);
// Creates (or empties) the block history_key_copy and copies into it every
// line of history_key with flags and short lengths and the current key.
// Returns 1 (also for a block copied onto itself, which stays as it is), 0
// when history_key has no block or a key is absent.
int olm_history_copy(const char* history_key_copy, const char* history_key);
// Removes the block of history_key, or every block when it is absent.
// Returns 1 when a block was removed, 0 otherwise.
int olm_history_free(const char* history_key);
// Diagnostic listing of one block (every block for an absent key): history
// key, current key, run's line (verbose: its size, required flag and short
// length) and the header lines. Prints nothing for level <= 0. Returns 1, 0
// when a named block does not exist.
int olm_history_print(FILE* out, const char* history_key, int level, int verbose);
// The run's line as it stands (before shortening), or null without a block.
// Valid until the block changes.
const char* olm_history_line(const char* history_key);
// The key under which the run's line will be written, or null without a block.
const char* olm_history_current_key(const char* history_key);

// Source and destination of history lines: a block of a file or a header
// list. A reader delivers the decoded value of key and whether it was found;
// it returns false (with *errval) for a failure other than a missing key. A
// writer stores the value under key and returns false (with errval) on failure.
using OlmHistoryReader =
    std::function<bool(const char* key, std::string& value, bool& found, int& errval)>;
using OlmHistoryWriter = std::function<bool(const char* key, const char* value, int& errval)>;
// Replaces the header lines of a block by "History-1", "History-2", ... as
// delivered by read, up to the first missing number, which becomes the
// current key; lines are cut at 2048 characters. Returns 1 (status 0); 0 with
// the reader's error value and status 100 when it fails (the lines are then
// unchanged); 0 with CouldNotFindHeaderKey and status 100 without a block.
int olm_history_read_lines(const char* history_key, const OlmHistoryReader& read, int* pErrorValue,
                           int* pstatus);
// Writes the run's line, cut after its last required word, under the current
// key (when both are not empty), then every header line under its own key.
// Returns 1 (status 0, or the first failing write's error value and status
// 100; nothing after it is written); 0 with CouldNotFindHeaderKey and status
// 100 without a block.
int olm_history_write_lines(const char* history_key, const OlmHistoryWriter& write,
                            int* pErrorValue, int* pstatus);
// History lines of a block of a file: olm_history_read_lines with the keys
// read as strings (olm_read_header_string; only CouldNotFindSymbol counts as a
// missing key), olm_history_write_lines with olm_write_header_string (long
// lines go under continuation keys).
int olm_read_header_history(int stream, int32_t DataNumber, int DataChain, const char* history_key,
                            int* pErrorValue, int* pstatus);
int olm_write_header_history(int stream, int32_t DataNumber, int DataChain, const char* history_key,
                             int* pErrorValue, int* pstatus);
// The same with a header list in place of a block of a file: the lines are
// read from, or written into, the list header_key (which must exist:
// CouldNotFindHeaderKey).
int olm_history_read_header(const char* header_key, const char* history_key, int* pErrorValue,
                            int* pstatus);
int olm_history_write_header(const char* header_key, const char* history_key, int* pErrorValue,
                             int* pstatus);

// ---------------------------------------------------------------------------
// Header lists (olmio_headerlist.cpp).
//
// A header list is a named set of keys and decoded values in memory,
// independent of any file. List names and keys are compared with compare_keys
// in mode 1; the elements are kept sorted by key. Functions with the
// out-parameters pErrorValue and pstatus (either may be null) set status 0 on
// success and 100 on failure. Texts handed out point into the list and stay
// valid until the list changes.

// Creates the list, or empties it. Returns 1, 0 for an absent name.
int olm_new_header(const char* header_key);
// Removes the list, or every list when header_key is absent. Returns 1, also
// when the named list does not exist, and 0 when there is no list at all and
// a name is given.
int olm_free_header(const char* header_key);
// True when the list exists.
bool olm_header_exists(const char* header_key);

// Creates the list if needed, then stores into it every key of the file's
// general header and then every key of the given block (a block key replaces
// the general one), except format keys ("OLM_", case-sensitively), each with
// its decoded string including its continuation keys. Elements the headers
// do not have stay. Returns 0 with CouldNotFindHeader when the block does not
// exist; otherwise 1, with status 100 and CouldNotReadHeader (the block
// cannot be made active), CouldNotCreateHeader, or CouldNotReadGeneralHeader /
// CouldNotReadHeader when storing fails (the list is then emptied).
int olm_read_header(int stream, int32_t DataNumber, int DataChain, const char* header_key,
                    int* pErrorValue, int* pstatus);
// Stores every element of the list, in sorted order, into the block as
// olm_write_header_string does. Returns 1, 0 with CouldNotFindHeaderKey or
// the failing write's error value (CouldNotInsertSymbol when storing fails);
// keys stored before the failure stay.
int olm_write_header(int stream, int32_t DataNumber, int DataChain, const char* header_key,
                     int* pErrorValue, int* pstatus);

// Ordered walk: first restarts the walk and delivers the first element, next
// the following one. For each pattern of the key order table in turn the
// unread elements that match it come in sorted order, then all the rest;
// *pkey and *pvalue are null when the walk is over. Return 1, 0 with
// CouldNotFindHeaderKey when the list does not exist.
int olm_first_header_element(const char* header_key, const char** pkey, const char** pvalue,
                             int* pErrorValue, int* pstatus);
int olm_next_header_element(const char* header_key, const char** pkey, const char** pvalue,
                            int* pErrorValue, int* pstatus);
// Returns 1 with the value of key in *pvalue, 0 when the list lacks the key
// (status 0 in both cases); 0 with CouldNotFindHeaderKey (status 100) when the
// list does not exist.
int olm_search_header_element(const char* header_key, const char* key, const char** pvalue,
                              int* pErrorValue, int* pstatus);
// Stores the pair (an absent value counts as empty), replacing the value of an
// existing key, and updates the key's statistics: shortest and longest value
// length ever stored, times stored, times the value changed (the first
// non-empty value counts). Keys are cut to 64 characters. Returns 1, or 0
// with CouldNotFindHeaderKey, or CouldNotInsertElement for an absent or empty key.
int olm_add_header_element(const char* header_key, const char* key, const char* value,
                           int* pErrorValue, int* pstatus);
// Removes the key if present. Returns 1, 0 with CouldNotFindHeaderKey.
int olm_delete_header_element(const char* header_key, const char* key, int* pErrorValue,
                              int* pstatus);
// The statistic named statkey ("MinValLen", "MaxValLen", "KeyUpdateCount",
// "ValueUpdateCount", mode 1) of the key; 0 when the list lacks the key.
// Errors: CouldNotFindHeaderKey, CouldNotFindStatParamKey (any other name,
// "Invalid" included).
uint32_t olm_stat_header_element(const char* header_key, const char* key, const char* statkey,
                                 int* pErrorValue, int* pstatus);
// Diagnostic listings of one list (every list for an absent name); nothing
// for level <= 0. Per list "  Header key         = %s\n", per element
// "   '%s' = '%s'\n". The statistics form prints an element whose value
// changed more than once as "   '%s' = <value> (<=%lu characters)\n"; verbose,
// "   '%s' (%lu updates) = '%s' (%lu characters)\n" and
// "   '%s' (%lu updates) = <value> (%lu updates, %lu..%lu characters)\n".
// Return 1.
int olm_print_header(FILE* out, const char* header_key, int level, int verbose);
int olm_print_header_stat(FILE* out, const char* header_key, int level, int verbose);

// ---------------------------------------------------------------------------
// Listings of a file (olmio_dump.cpp).

// Lists the blocks of an open file. chainkey, blockkey and keyword are arrays
// of texts ending with a null entry, or null: the given chain keys (else every
// chain but the general one), within each the given block keys (else every
// block; never the general block), and the keys to show, looked up in the
// block and then (not format keys) in the general header; keys absent from
// both are left out. Line ends are CR LF, LF for format 6. Formats:
//   0      "file = %s" once, then per block "chain = %s", "  block = %s" and
//          "   %s = %s" per keyword;
//   10000  as 0, with "   HeaderBlockPos = %lu (%#lx), Length = %lu (%#lx)"
//          and "   BinaryBlockPos = ..." after the block line;
//   10001  as 10000, with "    KeyPos = ..." and "    ValPos = ..." after
//          each keyword;
//   1      per block: file name, TAB chain key, TAB block key, TAB and each
//          value, line end (without keywords format 101);
//   2, 6   per block: the values separated by TAB, line end;
//   101    per chain: file name, TAB chain key, TAB and each block key.
// Formats above 9 print an empty line (CR LF) after every chain from the
// first one that listed a block on. Other formats print nothing. Returns 1,
// 0 for an invalid or free stream.
int olm_dump(FILE* out, int stream, int format, const char* const* chainkey,
             const char* const* blockkey, const char* const* keyword);
// Chain key of a chain number in an open file (the general header's
// OLM_DataKey-<n> or the default); empty for an invalid or free stream.
std::string olm_stream_chain_key(int stream, int32_t DataChain);
// The keys of a block in the order they are written, format keys first,
// continuation keys left out (their text is part of their key's string).
// Makes the block active for reading. Returns 1, 0 with the error value of
// open_read_block (CouldNotFindHeader, InvalidStream, NoFileOpen, ...).
int olm_header_keys(int stream, int32_t DataNumber, int DataChain, std::vector<std::string>& keys,
                    int* pErrorValue, int* pstatus);
