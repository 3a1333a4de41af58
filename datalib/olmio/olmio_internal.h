// olmio internals: the library's key names and fixed texts, the header text (encoding, key lists,
// sections, key order), versions and chain keys, the file table records and the block access
// shared by the header and data interfaces. Not for callers outside datalib/olmio (tests may).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datalib/cmpr.h"
#include "datalib/olmio/olmio.h"

// ---------------------------------------------------------------------------
// Names of the library's own keys and chains (one home for each).

constexpr const char* OLM_FORMAT_PREFIX = "OLM_";
constexpr const char* OLMKEY_DATA_FORMAT_VERSION = "OLM_DataFormatVersion";
constexpr const char* OLMKEY_DATA_BLOCKS = "OLM_DataBlocks";
constexpr const char* OLMKEY_BLOCK_BOUNDARY = "OLM_BlockBoundary";
constexpr const char* OLMKEY_HEADER_SIZE = "OLM_HeaderSize";
constexpr const char* OLMKEY_DATA_BLOCK_ID = "OLM_DataBlockID";
constexpr const char* OLMKEY_BINARY_SIZE = "OLM_BinarySize";
constexpr const char* OLMKEY_BINARY_FILE_NAME = "OLM_BinaryFileName";
constexpr const char* OLMKEY_BINARY_FILE_POSITION = "OLM_BinaryFilePosition";
constexpr const char* OLMKEY_BINARY_FILE_SIZE = "OLM_BinaryFileSize";
constexpr const char* OLMKEY_HEADER_ID = "HeaderID";
constexpr const char* OLMKEY_SIZE = "Size";
constexpr const char* OLMKEY_IMAGE = "Image";
constexpr const char* OLMKEY_IMAGE_ERROR = "Image.Error";
constexpr const char* OLMKEY_COMPRESSION = "Compression";
constexpr const char* OLMKEY_DIM_PREFIX = "Dim_";
constexpr const char* OLMKEY_DATA_TYPE = "DataType";
constexpr const char* OLMKEY_BYTE_ORDER = "ByteOrder";
constexpr const char* OLMKEY_RASTER_CONFIGURATION = "DataRasterConfiguration";
constexpr const char* OLMKEY_DATA_VALUE_OFFSET = "DataValueOffset";
constexpr const char* OLM_UNDETERMINED = "Undetermined";
constexpr const char* OLM_GENERAL_CHAIN_KEY = "General";
constexpr const char* OLM_GENERAL_BLOCK_KEY = "All";
constexpr const char* OLM_IMAGE_CHAIN_KEY = "Image.Psd";
constexpr const char* OLM_FILE_TYPE = "OLM";
constexpr const char* OLMKEY_DATA_KEY_PREFIX = "OLM_DataKey-";
constexpr const char* OLMKEY_SEQUENCE_NUMBER = "SequenceNumber";
constexpr size_t OLM_FORMAT_PREFIX_LEN = 4;  // characters of OLM_FORMAT_PREFIX

// History lines.
constexpr size_t MaxHistoryLineSize = 2049;             // buffer of a line (characters + 1)
constexpr const char* HISTORY_KEY_PREFIX = "History-";  // prefix of the header keys

// Fixed texts of the header section.
constexpr const char* OLM_HEADER_BEGIN = "{\r\n";  // header start as written
constexpr size_t OLM_HEADER_BEGIN_LEN = 3;
constexpr const char* OLM_HEADER_END = "\r\n}\n";  // end marker: line end, "}", LF
constexpr size_t OLM_HEADER_END_LEN = 4;

// Warnings about a key longer than OlmMaxKeyLen; each takes the key's length,
// the key and the limit.
constexpr const char* OLM_KEY_LENGTH_WARNING = "\nWARNING: The length %lu of %10s... exceeds %lu\n";
constexpr const char* OLM_KEY_LENGTH_SEARCH_WARNING =
    "\nWARNING (search_symbol): The length %lu of %10s... exceeds %lu\n";

// ---------------------------------------------------------------------------
// Format constants of the OLM header text.

constexpr char StartHeader = '{';   // first character of a header
constexpr char EndHeader = '}';     // last character of a header before its final line end
constexpr char Separator = '=';     // between key and value
constexpr char Terminator = ';';    // after a value
constexpr char Comment = '#';       // starts a comment line
constexpr char Continuation = '~';  // separates a key from its continuation depth

constexpr size_t BLOCK_BOUNDARY = 512;            // default block boundary (bytes)
constexpr size_t PAD_WIDTH = 78;                  // blanks per padding line
constexpr size_t OlmMaxKeyLen = 64;               // longest key kept (characters)
constexpr size_t OlmMaxValLen = 2048;             // longest stored value kept when reading
constexpr size_t OlmMaxLinLen = 1023;             // longest value line handed out by line reads
constexpr size_t OLM_MINIMUM_HEADER_SIZE = 8192;  // default lower bound of a written header
constexpr size_t OLM_MAX_PIECE_LEN = 1021;        // encoded characters of one stored piece

// ---------------------------------------------------------------------------
// Continuation depths and format keys (olmio_keys.cpp).

// Continuation depth of a key: 0 without "~", the positive decimal number
// after the first "~" (nothing may follow it), -1 for anything else after "~".
int32_t olm_key_depth(const char* key);

// True when the key begins with "OLM_" (case-sensitively): a format key.
bool olm_is_format_key(const char* key);

// ---------------------------------------------------------------------------
// Encoded values (olmio_values.cpp).

// Decodes a stored value (len bytes at stored, no terminator needed) into the
// string a reader sees: quotes, escapes and line continuations resolved.
std::string olm_decode_value(const char* stored, size_t len);

// Encodes a string (len bytes) into stored pieces, each of at most 1021
// encoded characters (a line end of the string counts 4 while 4 remain),
// escaped and, where its ends need it, enclosed in double quotes. An empty
// string gives one piece "\"\"". The pieces have no physical line breaks.
void olm_encode_pieces(const char* string, size_t len, std::vector<std::string>& pieces);

// Breaks a stored piece into physical lines (backslash, CR, LF) so that each
// line, with its trailing backslash and on the first line with the key and
// " = " (keylen + 3 characters), holds at most width characters. Breaks
// already in the piece are dropped first. width 0 leaves the piece on one
// line; so does a broken form longer than OlmMaxValLen, which a reader would cut.
std::string olm_break_value(const std::string& piece, size_t keylen, uint32_t width);

// ---------------------------------------------------------------------------
// Header keys of one block in memory (olmio_symbols.cpp).

// One header key.
struct Symbol_Element {
  std::string Key;     // at most OlmMaxKeyLen characters
  std::string Value;   // stored form, as in the header text
  int64_t KeyPos = 0;  // byte position of the key in its file, 0 when not on disk
  int64_t ValPos = 0;  // byte position of the value in its file, 0 when not on disk
  size_t KeyLen = 0;   // bytes of the key in the file
  size_t ValLen = 0;   // bytes of the value in the file
  std::string String;  // decoded string of the key and its continuation keys (on lookup)
  bool Read = false;   // flag of the key order walk
};

// The keys of one header, sorted with compare_keys in mode 1.
using Symbol_List = std::vector<Symbol_Element>;

// Stores a value (stored form) under a key, replacing the value of the same
// key (the stored spelling of the key is kept). A key longer than 64
// characters is cut with OLM_KEY_LENGTH_WARNING on the error stream. Returns
// the element; it stays valid until the list changes.
Symbol_Element* olm_insert_symbol(Symbol_List& list, const char* key, const char* value);

// The element of a key, or null. A key longer than 64 characters is looked up
// cut, with OLM_KEY_LENGTH_SEARCH_WARNING.
Symbol_Element* olm_search_symbol(Symbol_List& list, const char* key);

// Removes one key (not its continuation keys). A key longer than 64 characters
// is cut with OLM_KEY_LENGTH_WARNING. Returns true when the key was there.
bool olm_remove_symbol(Symbol_List& list, const char* key);

// Looks a key up and builds its decoded string (the key's piece followed by
// the pieces of its continuation keys of depth 1, 2, ... as far as they follow
// without a gap) into the element's String. Returns the element, or null when
// the key is not in the list.
Symbol_Element* olm_get_string(Symbol_List& list, const char* key);

// Stores a string under a key: cut into pieces (olm_encode_pieces), piece i
// under the key (i = 0) or "key~i", each broken for the line width in force;
// the run of continuation keys left over from a longer string is removed and
// the whole string becomes the String of the key's element. A key containing
// "~", or one too long for a continuation suffix within 64 characters, takes
// only as many pieces as it can name (the string is cut there).
// Returns the key's element.
Symbol_Element* olm_put_string(Symbol_List& list, const char* key, const char* string);

// Removes a key and its continuation keys. Returns true when the key was there.
bool olm_delete_string(Symbol_List& list, const char* key);

// ---------------------------------------------------------------------------
// Header sections: header text to keys and keys to header text (olmio_header.cpp).

// Reading modes of olm_read_header_text.
constexpr int OLM_READ_ALL_KEYS = 0;     // every key up to the end marker
constexpr int OLM_READ_FORMAT_KEYS = 1;  // the leading run of "OLM_" keys (any case)

// Offset just after the "{" of a header that starts at data (an optional CR,
// then an optional LF, then "{"), or 0 when the bytes are no header start.
size_t olm_header_start(const char* data, size_t len);

// Reads the keys of the header section that starts at data (len bytes, a
// header start first) into list; base is the file position of data, for key
// positions and messages. Returns the offset just after the end marker's LF
// (the start of the binary section), or, in OLM_READ_FORMAT_KEYS mode when a
// key of another kind stops the reading, the offset of that key; *pended
// (may be null) tells whether the end marker was reached. Keys read before a
// failure stay in the list.
// Errors (*perrval, may be null; return 0):
//   NotQERNDataFile    no header start
//   ReadDataError      syntax error, message printed on the error stream:
//     "\nERROR: position %ld, '%c' read, separator '%c' not found\n"
//     "\nERROR: position %ld,'%c' read, terminator '%c' not found\n"
//     "\nERROR: position %ld, end marker \xC2\xB4%c\xC2\xB4 not followed by eol\n"
//   EndOfFileDetected  the data end where a key could start (no end marker)
size_t olm_read_header_text(const char* data, size_t len, int64_t base, int mode, Symbol_List& list,
                            bool* pended, int* perrval);
// The same for bytes that may end inside the header (partial true): running
// out of bytes anywhere is EndOfFileDetected without a message, so that the
// caller can read more and try again.
size_t olm_read_header_part(const char* data, size_t len, int64_t base, int mode, bool partial,
                            Symbol_List& list, bool* pended, int* perrval);

// Net length N of a header with these keys: 3 + sum(key + 3 + value + 4) + 4.
size_t olm_header_net_length(const Symbol_List& list);

// x rounded up to the next multiple of boundary (x itself if it is one;
// a boundary of 0 counts as 1).
size_t olm_round_up(size_t x, size_t boundary);

// Writes the header section of the keys in list into out (replacing its
// content): "{" CR LF, one line per key in key order (olm_keyorder_sequence),
// padding, CR LF "}" LF. The length is TextLen = round_up(max(N, minimum),
// boundary); when the list holds OLM_HeaderSize its value becomes TextLen in
// decimal. fixed_textlen > 0 is the length of a block that has a fixed place:
// a shorter header is padded to it. The file positions of every key and value
// (textpos + offset) are recorded in the elements.
// Errors (*perrval, may be null): WriteDataError when the header needs more
// than fixed_textlen bytes (out is then left empty).
void olm_header_section(Symbol_List& list, bool general, size_t minimum, size_t boundary,
                        size_t fixed_textlen, int64_t textpos, std::string& out, int* perrval);

// ---------------------------------------------------------------------------
// Matching and ordering keys for writing (olmio_keyorder.cpp).

// True when a key matches a pattern: both upper-cased and stripped of
// non-graphic characters (first 64 characters) are equal, "*" in the pattern
// matching any run of characters (without backtracking).
bool olm_keyorder_match(const char* pattern, const char* key);

// Indices of the elements of list in the order they are written: format keys
// first (in a data header OLM_DataBlockID, OLM_BinarySize, OLM_HeaderSize; in
// a general header OLM_DataFormatVersion, OLM_DataBlocks, OLM_BlockBoundary,
// OLM_HeaderSize; then the other "OLM_" keys sorted), then for each pattern of
// the key order table the keys that match it, then the rest, all sorted.
void olm_keyorder_sequence(const Symbol_List& list, bool general, std::vector<size_t>& order);

// ---------------------------------------------------------------------------
// Format versions, chains and block identifiers (olmio_format.cpp).

// Format version of a file: major and minor number.
struct Data_Format_Version {
  uint16_t Major = 2;   // major number
  uint16_t Minor = 42;  // minor number
};

// Reads a version text as "<major>.<minor>" after skipping leading characters
// that are no digits; a missing minor number is 0, numbers above 65535 count
// as 65535. A text without any digit prints "SEVERE ERROR converting version
// string \"<text>\"\n" on the error stream and ends the process (-1).
Data_Format_Version olm_string2version(const char* text);
// The text of a version, "%u.%2u" with a blank of the minor number made "0":
// "2.42", "2.00", "2.05".
std::string olm_version2string(Data_Format_Version version);
// Negative, 0 or positive as a is below, equal to or above b.
int olm_compare_versions(Data_Format_Version a, Data_Format_Version b);

// Key of the general header that names chain number chain: "OLM_DataKey-" and
// the number as an unsigned 32-bit number ("OLM_DataKey-4294967295" for -1).
std::string olm_chain_datakey(int32_t chain);
// Chain key of a chain number without a name in the general header: 0
// "General", 1 "Image.Psd", -1 "Image.Error", n >= 2 "Image.Psd.<n>",
// n <= -2 "Image.Error.<-n>".
std::string olm_chain_key_default(int32_t chain);
// Chain key of a chain number: for chain 0 "General", otherwise the decoded
// value of OLM_DataKey-<n> in general (may be null) if present, else the default.
std::string olm_chain_key(Symbol_List* general, int32_t chain);
// Chain number of a chain key (case-insensitive): "General" 0, "Image.Psd" 1,
// "Image.Psd.<n>" n, "Image.Error" -1, "Image.Error.<n>" -n, n a decimal
// number from 1 to 2147483647. Returns false (and leaves *pnumber) for any
// other key.
bool olm_chain_number(const char* chainkey, int32_t* pnumber);
// Splits a block identifier ("1.Image.Psd") at its first ".": block key before,
// chain key after. Returns false when there is no ".".
bool olm_split_block_id(const char* id, std::string& blockkey, std::string& chainkey);
// Value of HeaderID for a sequence number: "EH:%06u:000000:000000".
std::string olm_header_id(uint32_t sequence);
// Key of the compatibility entry of a chain: the chain key without a final
// ".Psd" (any case), in its own case ("Image", "Image.Error", "Image.Psd.2").
std::string olm_chain_compat_key(const char* chainkey);

// ---------------------------------------------------------------------------
// Description of a block's binary data (olmio_description.cpp).

constexpr size_t OlmMaxDimensions = 512;  // most dimensions of a data array

// How the binary section of a block is to be read, from its header keys.
struct Data_Description {
  std::vector<int32_t> Dim;                    // dimension array; Dim[0] 0: no data array
  int32_t DataType = OLM_DT_FLOAT_VALUE;       // DataType, number of the name (0: unknown)
  int32_t ByteOrder = OLM_BO_HIGH_BYTE_FIRST;  // ByteOrder, number of the name (0: unknown)
  int32_t RasterConfiguration = 1;             // DataRasterConfiguration
  int32_t DataValueOffset = 0;                 // DataValueOffset
};

// Reads the data description keys of a block, each from the block's keys or,
// when the block lacks it, from the general header's keys (general may be
// null): the consecutive keys Dim_1, Dim_2, ... (integer expressions) give the
// dimension array, DataType, ByteOrder, DataRasterConfiguration and
// DataValueOffset the rest; missing keys give "FloatValue", "HighByteFirst",
// 1 and 0. A raster configuration or offset that is no valid integer
// expression prints "WARNING: Failed to convert header value %s = %s\n" and
// "         Using %s = 1\n" (or 0) on the error stream and takes the default.
// The Compression key is left to the caller.
// Errors (*perrval, may be null): CouldNotReadDimension when a dimension value
// is no valid integer expression ("ERROR: Failed to read header value %s\n"
// printed); the description then has no data array.
void olm_read_data_description(Symbol_List& block, Symbol_List* general,
                               Data_Description& description, int* perrval);

// Prints warning (one of the key-length warnings) for a key of len characters
// on the error stream (olmio_symbols.cpp).
void olm_key_length_warning(const char* warning, size_t len, const char* key);

// True when the key begins with "OLM_" in any case (olmio_keys.cpp).
bool olm_is_format_key_nocase(const char* key);

// ---------------------------------------------------------------------------
// Records.

struct Data_Chain;
struct Data_File;
struct Data_Block;
struct OlmForeignWriter;

// State flags of a block (0 or 1 each). Whether the block's array is in
// memory and whose it is are kept in Data_Array (DataExternal, Buffer).
struct Data_Block_Flags {
  uint16_t InternalHeader = 0;  // the header is never written to disk
  uint16_t InternalData = 0;    // the data are never written to disk
  uint16_t DiskBlockUsed = 0;   // written to or read from disk
  uint16_t DiskBlockFixed = 0;  // has a fixed place in the file; may not grow
  uint16_t HeaderExternal = 0;  // the header keys are on disk only
  uint16_t HeaderChanged = 0;   // header keys changed since last written
  uint16_t DataChanged = 0;     // new data waiting to be written
  uint16_t BadBlock = 0;        // writing failed; never written again
};

// One block of a chain: its place in the file, its header keys (while active)
// and its data array.
struct Data_Block {
  std::string BlockKey;                  // block key, at most OlmMaxKeyLen characters
  int64_t TextPos = 0;                   // byte position of the header section
  int64_t BinaryPos = 0;                 // byte position of the binary section
  uint64_t TextLen = 0;                  // bytes of the header section
  uint64_t BinaryLen = 0;                // bytes of the binary section
  uint64_t PadLen = 0;                   // padding bytes of the header section
  std::string BinaryFileName;            // external binary file (full path), empty if none
  int64_t BinaryFilePos = 0;             // byte position of the data in that file
  uint64_t BinaryFileLen = 0;            // bytes there, 0: as many as the data need
  Data_Array Array;                      // the data array and how to read its bytes
  std::unique_ptr<unsigned char[]> Raw;  // compressed data while a block is written
  size_t RawBufferLen = 0;               // bytes of Raw
  size_t RawLen = 0;                     // bytes of Raw in use
  Data_Block_Flags Flags;                // state flags
  uint32_t SequenceNumber = 0;           // position in the file, from 1; 0: no place yet
  Symbol_List SymbolList;                // header keys, sorted (compare_keys mode 1)
  Data_Chain* Chain = nullptr;           // owner
  std::vector<int32_t> HeaderDim;        // dimensions handed out by olm_read_data_dimension
  // Reader of the array of a block of a foreign file (HDF5): fills len bytes
  // with the array its keys describe (machine byte order, uncompressed).
  // Empty for OLM and BSL blocks.
  std::function<bool(void* target, size_t len, int* perrval)> ForeignRead;
};

// One chain of a file: its blocks sorted by block key (compare_keys mode 2).
struct Data_Chain {
  std::string ChainKey;                                // at most OlmMaxKeyLen characters
  uint16_t Flags = 0;                                  // always 0
  std::vector<std::unique_ptr<Data_Block>> BlockList;  // sorted by block key
  std::vector<int32_t> BlockNumbers;                   // number array, rebuilt on request
  Data_File* File = nullptr;                           // owner
};

// State flags of a file (0 or 1 each).
struct Data_File_Flags {
  uint16_t ExistingFile = 0;           // the file existed when opened
  uint16_t ReadOnlyFile = 0;           // opened "read"
  uint16_t AppendOnlyFile = 0;         // opened "append"
  uint16_t TemporaryFile = 0;          // no disk file at all ("temp")
  uint16_t CompressBeforeClosing = 0;  // the stream is compressed into Name at close
  uint16_t NoGeneralHeader = 0;        // no general header on disk, none written
  uint16_t CreatedFile = 0;            // the opening created the disk file
};

// Closes a stream (for the owning pointer of a file entry).
struct OlmStreamCloser {
  void operator()(FILE* stream) const {
    if (stream) std::fclose(stream);
  }
};

// One entry of the file table.
// Buffer stands before Channel so that the stream is closed before its
// buffer is freed.
struct Data_File {
  int Used = 0;                    // 1 while the entry holds an open file
  std::string Name;                // file name given to the open call
  std::string StageName;           // the uncompressed stream of a compressed name: a file beside it
  std::unique_ptr<char[]> Buffer;  // OlmBufferSize bytes of stream buffer
  std::unique_ptr<FILE, OlmStreamCloser> Channel;      // the open stream; null for "temp"
  Data_Format_Version Version;                         // format version, 2.42 unless read otherwise
  uint64_t BlockBoundary = BLOCK_BOUNDARY;             // block boundary (bytes)
  Data_File_Flags Flags;                               // state flags
  Data_Block* GeneralBlock = nullptr;                  // block "All" of chain "General"
  Data_Block* ActiveBlock = nullptr;                   // the active block or null
  std::string SequencingMode;                          // key that identified the located blocks
  uint32_t NextSequenceNumber = 1;                     // sequence number of the next new block
  Data_Block* LastBlockInFile = nullptr;               // highest sequence number on disk
  std::vector<std::unique_ptr<Data_Chain>> ChainList;  // sorted by chain key (mode 1)
  std::vector<int32_t> ChainNumbers;                   // number array, rebuilt on request
  int32_t CompressionMethod = 0;                       // of a compressed file name, else 0
  bool SequenceNumberMode = false;                     // blocks identified by sequence number
  int64_t DamagedAt = -1;           // where the scan of the file met damage and stopped (-1: none)
  bool DamagedTail = false;         // the damage at DamagedAt is the last block cut short
  bool DataBlockActivated = false;  // a data block has been active
  // A foreign file that can grow: re-reads its extent, enters new frames as
  // blocks and gives their count; returns an error value (olm_refresh_data_file).
  std::function<int(Data_File& file, int32_t* pframes)> ForeignRefresh;
  std::shared_ptr<OlmForeignWriter> Writer;  // writer of another format, else null
};

// ---------------------------------------------------------------------------
// Output files (olmio_outfile.cpp).

// Opens the disk file of an entry for writing with the fopen mode fmode
// ("wb+", "rb+" or "ab+"; "wb+" truncates only once the lock is held) under
// an exclusive advisory lock, and records whether the opening created it.
// Returns null with CouldNotOpenFile, or FileLockedByAnotherWriter when
// another open file holds the lock (the file is then left as it was).
FILE* olm_outfile_open(Data_File& file, const char* fmode, int* perrval);

// ---------------------------------------------------------------------------
// The file table and block access (olmio_table.cpp).

// Entry of a stream number, or null with InvalidStream (not 0 to 19) or
// NoFileOpen (a free entry) in *perrval.
Data_File* olm_file_entry(int stream, int* perrval);

// Chain and block of a file by key, or null.
Data_Chain* olm_find_chain(Data_File& file, const char* chainkey);
Data_Block* olm_find_block(Data_Chain& chain, const char* blockkey);
// Inserts (or finds) a chain or block in its sorted place.
Data_Chain* olm_insert_chain(Data_File& file, const char* chainkey);
Data_Block* olm_insert_block(Data_Chain& chain, const char* blockkey);
// Chain key and block key of a chain number and block number (block "All" for
// chain 0). Returns false with MissingKeyDefinition.
bool olm_block_keys(Data_File& file, int32_t DataNumber, int DataChain, std::string& blockkey,
                    std::string& chainkey, int* perrval);

// Makes a block active for reading: 0, 1 when the chain or block does not
// exist (CouldNotFindHeader), -1 on failure (InvalidStream, NoFileOpen,
// MissingKeyDefinition, WriteDataError of the previously active block,
// ReadDataError when the header cannot be read).
int open_read_block(int stream, int32_t DataNumber, int DataChain, Data_Block** pblock,
                    int* perrval);
// Finds or creates a block for writing and makes it active: 0 or -1
// (InvalidStream, NoFileOpen, GeneralBlockNotFirst, MissingKeyDefinition,
// CouldNotInsertChain, CouldNotInsertBlock, FileIsNotWritable, ReadDataError,
// WriteDataError of the previously active block).
int open_write_block(int stream, int32_t DataNumber, int DataChain, Data_Block** pblock,
                     int* perrval);
// Writes a block if it changed and drops its header keys and data from memory
// (unless it keeps them). Returns 0 or -1 (WriteDataError, CompressionError,
// CouldNotMallocMemory; the block is then marked bad).
int disk_write_block(Data_Block* block, int* perrval);
// True for the compression methods that store a block compressed.
inline bool olm_is_compressed(int32_t compression) {
  return compression == GzipCompression || compression == ZCompression;
}

// Writes and releases a block at once (after data were given to it): as
// disk_write_block, and the file has no active block afterwards.
int olm_flush_block(Data_Block* block, int* perrval);
// No effect; 0.
int close_read_block(Data_Block* block, int* perrval);
int close_write_block(Data_Block* block, int* perrval);

// The general header's keys of a block's file (null when none).
Symbol_List* olm_general_symbols(Data_Block* block);
// The file of a block.
Data_File* olm_block_file(Data_Block* block);

// Copies a dimension array into a caller's one of n = dest[0] dimensions:
// sizes 1 to min(n, m) copied, missing ones 1; false (NotNdData) when a
// surplus dimension of src is not 1 (dest is then partly filled).
bool olm_copy_dim(int32_t* dest, const int32_t* src);

// Opens the external binary file of a block for reading; when that fails and
// the name has no "." in its last component, the name followed by "." is
// tried. Null when neither opens.
FILE* olm_open_external_binary(const Data_Block& block);

// Size of a stream in bytes (its position is kept), -1 when unknown.
int64_t olm_stream_size(FILE* stream);

// Sets the two out-parameters of an interface function.
void olm_set_result(int* pErrorValue, int* pstatus, int errval);

// ---------------------------------------------------------------------------
// Writing and locating blocks (olmio_write.cpp, olmio_locate.cpp).

// Settles and writes a block into its file (nothing for a bad block, a block
// without changes or the general block of a file without general header).
// Returns 0 or -1 with WriteDataError; the block is then marked bad.
int olm_put_data_block(Data_File& file, Data_Block& block, int* perrval);

// Reads the general header of an existing file and locates its data blocks.
// Returns 0; 1 when the block identifiers are missing or duplicated and the
// open must be repeated in sequence-number mode; -1 on failure
// (ErrorReadingGeneralBlock, ErrorLocatingBlocks, ...).
int olm_locate_blocks(Data_File& file, int* perrval);
// A file whose last block was cut short (a run killed while writing it) is
// continued where that block starts: the block is taken out of the table and
// cut off the file, with a warning naming it, so that the next block is
// written at the real end and nothing reads the cut block as data. Nothing
// happens to a file without such damage. False with ErrorLocatingBlocks when
// the file cannot be cut.
bool olm_cut_damaged_tail(Data_File& file, int* perrval);

// Reads all header keys of a block from the file into its key list.
// Returns 0 or -1 (ReadDataError).
int olm_read_block_header(Data_File& file, Data_Block& block, int* perrval);

// Largest block boundary taken from a file (bytes).
constexpr uint64_t OLM_MAX_BLOCK_BOUNDARY = uint64_t{1} << 30;
// A block boundary value: a decimal number from 1 to OLM_MAX_BLOCK_BOUNDARY.
bool olm_block_boundary_value(const char* text, uint64_t* pvalue);

// Prints a file report ("   OLM FILE WARNING" or "ERROR") on the error stream.
void olm_file_report(const Data_File& file, bool error, const char* message, int64_t position);

// ---------------------------------------------------------------------------
// Entries of the file table for other readers (olmio_table.cpp) and BSL files
// (olmio_bsl.cpp).

// Takes a free entry: reset, marked used, its name set. Returns the stream
// number, or -1 with NoMoreStreamsAvailable.
int olm_take_entry(const char* fname, Data_File** pfile, int* perrval);
// Creates the general block of a fresh entry (chain "General", block "All");
// false when memory runs out.
bool olm_create_general_block(Data_File& file);
// Frees everything an entry holds, without writing.
void olm_release_entry(Data_File& file);

// Opens a file of another format read-only: takes an entry, creates its
// general block (no general header on disk) and lets map fill it, returning
// an error value. Only the modes "old" and "read" (else badmode). Returns the
// stream number, or -1 with NoMoreStreamsAvailable, ErrorCreatingGeneralBlock,
// CouldNotMallocMemory or map's error value; nothing stays in the table then.
// The steps both share: takes an entry without general header on disk, lets
// fill fill it (its error value), marks it read-only (and existing) when
// read_only. Returns the stream number or -1; nothing stays in the table then.
int olm_open_foreign_entry(const char* fname, bool read_only,
                           const std::function<int(Data_File&)>& fill, int* pErrorValue,
                           int* pstatus);
int olm_open_foreign_file(const char* fname, const char* mode, int badmode,
                          const std::function<int(Data_File&)>& map, int* pErrorValue,
                          int* pstatus);

// Opens a BSL header file as a read-only data file: memory m becomes chain m,
// frame f block f, each block's data an external binary section. Only the
// modes "old" and "read" (else CannotOpenAsBslFile). Returns the stream
// number, or -1 with NoMoreStreamsAvailable, ErrorCreatingGeneralBlock,
// CannotOpenAsBslFile (the header cannot be read), CouldNotInsertChain,
// CouldNotInsertBlock or CouldNotOpenFile; nothing stays in the table then.
int open_as_bsl_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

// ---------------------------------------------------------------------------
// Foreign files mapped into the table when opened "old" or "read": HDF5/NeXus
// (olmio_hdf5.cpp) and TIFF (olmio_tiff.cpp).

// True when the first n bytes of a file start an HDF5 file or a TIFF file.
bool olm_is_hdf5_signature(const unsigned char* head, size_t n);
bool olm_is_tiff_signature(const unsigned char* head, size_t n);

// Prepares the HDF5 library once per process: no automatic error printing,
// and the system's filter plugin folder searched when HDF5_PLUGIN_PATH is
// not set.
void olm_hdf5_setup();

// The raster orientation (1 .. 8) and the detector rotations (rad, in that
// orientation, as the header keys give them) of a detector whose pixel axes
// run along the lab directions fast (axis 1 of the stored frames) and slow
// (axis 2), given in the NeXus frame (x horizontal, y up, z along the beam).
// The orientation is the one whose rotation is smallest. False when the
// directions are not two perpendicular unit vectors (within 1e-6).
bool olm_hdf5_detector_orientation(const double fast[3], const double slow[3],
                                   int32_t* porientation, double rot[3]);

// Opens an HDF5/NeXus file as a read-only data file: the frames of the
// signal of the first NXentry become blocks 1 to n of chain 1 (a 2-D signal
// block 1), the detector geometry keys of the general header. Only the modes
// "old" and "read". Returns the stream number, or -1 with CouldNotOpenFile
// (no readable file, no frames, an unknown type or shape, a missing filter;
// a message names file and dataset), NoMoreStreamsAvailable,
// ErrorCreatingGeneralBlock, CouldNotInsertChain, CouldNotInsertBlock or
// CouldNotMallocMemory; nothing stays in the table then.
int open_as_hdf5_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

// How a piece of work run in a child process ended (olmio_hdf5_check.cpp).
enum class OlmContained { Succeeded, Failed, Died, TimedOut, NotRun };

// Runs work in a short-lived child process and waits at most timeout_ms for
// its answer: Succeeded or Failed as work returned, Died when the child ended
// without an answer (a crash inside a library), TimedOut when it gave none in
// time (it is killed), NotRun when no child could be made. The child shares
// nothing back: work is for checking that the same steps survive in the
// program itself.
OlmContained olm_run_contained(const std::function<bool()>& work, int timeout_ms);

// The structure check of an HDF5 file that open_as_hdf5_file makes first:
// the whole mapping of the file run in a child process (Died: the library
// crashed on it).
OlmContained olm_hdf5_check_structure(const char* fname);

// Opens a TIFF file as a read-only data file: page p becomes block p of
// chain 1, decoded when its data are read (8, 16 and 32-bit integer and 32
// and 64-bit float pixels, one sample each, strips or tiles, any compression
// the TIFF library decodes). Only the modes "old" and "read". Returns the
// stream number, or -1 with CouldNotOpenFile (not readable, a page that is
// not such an image; a message names the file and page on the error
// stream), NoMoreStreamsAvailable, ErrorCreatingGeneralBlock,
// CouldNotInsertChain or CouldNotInsertBlock; nothing stays in the table then.
// A page that cannot be decoded later fails its read with
// CouldNotGetBinaryArray and a message naming the file and page.
int open_as_tiff_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

// Opens the named file for reading as the stream of an entry that maps a
// file of another format; false when it cannot be opened.
bool olm_open_foreign_stream(Data_File& file);

// ---------------------------------------------------------------------------
// The formats of the file table (olmio_formats.cpp): one row per format other
// than OLM. A file opened for reading goes to the row whose signature its
// first bytes match (an OLM header start goes to OLM, anything else to the
// row without signature, BSL); a file opened for writing goes to the row
// whose name ending its name has (case-blind), every other name to OLM.

// Opens a file of a format into the table (the interface of olm_open_data_file).
using OlmFormatOpen = int (*)(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

struct OlmFormat {
  const char* name;                                        // "NeXus/HDF5", "TIFF", "BSL"
  bool (*signature)(const unsigned char* head, size_t n);  // null: the fallback reader
  const char* endings;                                     // output name endings, ";"-separated
  OlmFormatOpen open;                                      // read ("old", "read")
  OlmFormatOpen write;  // write ("new", "old", "any"); may be null
};

// The rows of the build (HDF5 and TIFF only when built with them).
const std::vector<OlmFormat>& olm_formats();
// Row of a file's first n bytes (not an OLM header start): the first row whose
// signature matches, else the fallback row; null when there is none.
const OlmFormat* olm_format_of_head(const unsigned char* head, size_t n);
// Row of an output name by its ending; null for OLM.
const OlmFormat* olm_format_of_name(const char* fname);

// The writer of a file of another format opened for writing. The table keeps
// the blocks as for an OLM file; a changed data block goes to write instead of
// the OLM block writing (the block's keys are the header the OLM writer would
// write, its array the data; the general block is never written). finish is
// called once when the file is closed; afterwards the writer is destroyed.
struct OlmForeignWriter {
  std::function<bool(Data_Block& block, int* perrval)> write;  // false: the block is bad
  std::function<bool(int* perrval)> finish;                    // false: CouldNotCloseFile
};

// Opens a file of another format for writing ("new", "old", "any"): takes an
// entry with no general header on disk and lets open fill it for the mode
// (mapping the frames already in the file as blocks with their header keys),
// set ExistingFile and install its writer. Returns the stream number, or -1 with badmode (another
// mode), NoMoreStreamsAvailable, ErrorCreatingGeneralBlock, CouldNotMallocMemory or open's error
// value; nothing stays in the table then.
int olm_open_foreign_output(const char* fname, const char* mode, int badmode,
                            const std::function<int(Data_File&, const char* mode)>& open,
                            int* pErrorValue, int* pstatus);

// Helpers of the writers of other formats (olmio_formats.cpp).
// The header text of a block as the OLM writer writes it (key order, the
// compatibility key "Image" or "Image.Error", HeaderID of sequence number
// sequence, Size bytes of data), without the "OLM_" keys and padding.
std::string olm_foreign_header_text(const Data_Block& block, uint32_t sequence, uint64_t size);
// The value of a key of a block as a number (an expression, units allowed);
// false when the key is absent or its value no finite number.
bool olm_foreign_key_number(Symbol_List& keys, const char* key, double* pvalue);
// The image number and chain number (memory m > 0 for images, -m for their
// variances) of a block to be written as a frame; false for the general
// chain or a block key that is no image number.
bool olm_foreign_frame_of(const Data_Block& block, int32_t* pnumber, int32_t* pchain);

// NeXus/HDF5 and TIFF output (olmio_hdf5_write.cpp, olmio_tiff_write.cpp):
// open as olm_open_foreign_output; the errors add CouldNotOpenFile (a file
// that cannot be created, or an existing one that is no output of this
// library, message on the error stream).
int create_hdf5_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);
int create_tiff_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);

// Keeps the TIFF library from printing (errors kept for messages), once per process.
void olm_tiff_quiet();

// Keys of the frames of a NeXus file this library wrote, put into the blocks
// of chain 1 of an entry that maps it (olm_hdf5_own_keys, olmio_hdf5_write.cpp):
// each block gets the header keys stored with its frame (those of the data
// description excepted), and its reader gives the dummy value for NaN
// pixels. Nothing for other files.
void olm_hdf5_own_keys(int64_t h5file, Data_File& file);
