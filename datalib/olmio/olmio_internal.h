// olmio internals: the records of the file table (files, chains, blocks), the
// block access shared by the header and data interfaces, and the names of the
// library's own keys. Not for callers outside datalib/olmio.
#pragma once

#include <cstdint>
#include <cstdio>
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


// ---------------------------------------------------------------------------
// Records.

struct Data_Chain;
struct Data_File;

// State flags of a block (0 or 1 each). Whether the block's array is in
// memory and whose it is are kept in Data_Array (DataExternal,
// ExternalDataAlloc, ExternalDimAlloc).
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
  std::string BlockKey;         // block key, at most OlmMaxKeyLen characters
  int64_t TextPos = 0;          // byte position of the header section
  int64_t BinaryPos = 0;        // byte position of the binary section
  uint64_t TextLen = 0;         // bytes of the header section
  uint64_t BinaryLen = 0;       // bytes of the binary section
  uint64_t PadLen = 0;          // padding bytes of the header section
  std::string BinaryFileName;   // external binary file (full path), empty if none
  int64_t BinaryFilePos = 0;    // byte position of the data in that file
  uint64_t BinaryFileLen = 0;   // bytes there, 0: as many as the data need
  Data_Array Array;             // the data array and how to read its bytes
  std::unique_ptr<unsigned char[]> Raw;  // compressed data while a block is written
  size_t RawBufferLen = 0;      // bytes of Raw
  size_t RawLen = 0;            // bytes of Raw in use
  Data_Block_Flags Flags;       // state flags
  uint32_t SequenceNumber = 0;  // position in the file, from 1; 0: no place yet
  Symbol_List SymbolList;       // header keys, sorted (compare_keys mode 1)
  Data_Chain* Chain = nullptr;  // owner
  std::vector<int32_t> HeaderDim;  // dimensions handed out by olm_read_data_dimension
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
  int Used = 0;                                    // 1 while the entry holds an open file
  std::string Name;                                // file name given to the open call
  std::unique_ptr<char[]> Buffer;                  // OlmBufferSize bytes of stream buffer
  std::unique_ptr<FILE, OlmStreamCloser> Channel;  // the open stream; null for "temp"
  Data_Format_Version Version;                     // format version, 2.42 unless read otherwise
  uint64_t BlockBoundary = BLOCK_BOUNDARY;         // block boundary (bytes)
  Data_File_Flags Flags;                           // state flags
  Data_Block* GeneralBlock = nullptr;              // block "All" of chain "General"
  Data_Block* ActiveBlock = nullptr;               // the active block or null
  std::string SequencingMode;                      // key that identified the located blocks
  uint32_t NextSequenceNumber = 1;                 // sequence number of the next new block
  Data_Block* LastBlockInFile = nullptr;           // highest sequence number on disk
  std::vector<std::unique_ptr<Data_Chain>> ChainList;  // sorted by chain key (mode 1)
  std::vector<int32_t> ChainNumbers;               // number array, rebuilt on request
  int32_t CompressionMethod = 0;                   // of a compressed file name, else 0
  bool SequenceNumberMode = false;                 // blocks identified by sequence number
  int64_t DamagedAt = -1;  // where the scan of the file met damage and stopped (-1: none)
  bool DataBlockActivated = false;                 // a data block has been active
};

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

// Opens a BSL header file as a read-only data file: memory m becomes chain m,
// frame f block f, each block's data an external binary section. Only the
// modes "old" and "read" (else CannotOpenAsBslFile). Returns the stream
// number, or -1 with NoMoreStreamsAvailable, ErrorCreatingGeneralBlock,
// CannotOpenAsBslFile (the header cannot be read), CouldNotInsertChain,
// CouldNotInsertBlock or CouldNotOpenFile; nothing stays in the table then.
int open_as_bsl_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);
