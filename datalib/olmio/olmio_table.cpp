// olmio: the file table, opening and closing files, the active block.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Holds a fixed table of file entries, indexed by stream number, and takes each one from opening
// through block access to closing. Opening chooses a format by name or first bytes, or else takes
// a free entry, opens its stream, creates the general block and scans existing blocks. A file has
// at most one active block; activating another first writes the old one through disk_write_block,
// which may drop its header and data from memory. Closing writes the active block, compresses
// staged data and resets the entry. The table is shared by the whole process, and no lock is
// taken.
constexpr const char* OLMTABLE_OPEN_ERROR = "ERROR: open_as_olm_file:";
constexpr const char* OLMTABLE_NO_COMPRESSION =
    "%s: The file opening mode of %s does not allow compression\n";
constexpr const char* OLMTABLE_NOT_A_FILE = "%s %s is not a regular file or a pipe\n";
constexpr const char* OLMTABLE_CLOSE_ERROR = "ERROR: olm_close_data_file";
constexpr const char* OLMTABLE_COMPRESS_ERROR = "ERROR: put_compressed_block";
constexpr const char* OLMTABLE_SEQUENCE_WARNING =
    "WARNING: Using sequence number, block ids and types could be wrong.\n"
    "         Error data cannot be distinguished from image data\n";

struct OlmTable {
  // Stays false until olmtable_init has run once; olm_print_filetable reports that state as -1.
  bool InitTable = false;
  std::array<Data_File, OlmMaxFiles> Files;
};

// The raw table, possibly not yet initialized. Code that uses entries goes through olmtable_init
// instead.
OlmTable& olmtable() {
  static OlmTable table;
  return table;
}

// Frees everything an entry holds and resets it (the stream is closed before
// its buffer is freed). Returns false when closing the stream failed.
bool olmtable_reset(Data_File& file) {
  // An entry without a stream counts as closed.
  bool closed = true;
  // release() takes the stream from its owner so that fclose is called here and its result, which
  // includes the last flush, can be returned.
  if (file.Channel) closed = std::fclose(file.Channel.release()) == 0;
  // A stage name still set at this point marks a file no longer needed. olmtable_deflate clears
  // the name when the staged data must survive.
  if (!file.StageName.empty()) std::remove(file.StageName.c_str());
  file = Data_File();
  // Taken from the setting at the time of the reset, which is why opening resets a free entry once
  // more before use.
  file.Flags.NoGeneralHeader = olm_general_block_setting() ? 0 : 1;
  return closed;
}

// Prepares all entries on the first call and afterwards just returns the table.
OlmTable& olmtable_init() {
  OlmTable& table = olmtable();
  if (!table.InitTable) {
    for (Data_File& file : table.Files) olmtable_reset(file);
    table.InitTable = true;
  }
  return table;
}

// The order must match the names in olmtable_mode, where the index of a name becomes the enum
// value. OLMTABLE_BAD_MODE stays last because it also serves as the number of names.
enum OlmOpenMode {
  OLMTABLE_NEW,
  OLMTABLE_OLD,
  OLMTABLE_ANY,
  OLMTABLE_APPEND,
  OLMTABLE_READ,
  OLMTABLE_TEMP,
  OLMTABLE_BAD_MODE
};

// Matches the whole name, case included: "append" is at index 3 and gives OLMTABLE_APPEND, while
// "Append" or null gives OLMTABLE_BAD_MODE.
OlmOpenMode olmtable_mode(const char* mode) {
  if (!mode) return OLMTABLE_BAD_MODE;
  static constexpr const char* names[] = {"new", "old", "any", "append", "read", "temp"};
  for (int i = 0; i < OLMTABLE_BAD_MODE; ++i) {
    if (std::strcmp(mode, names[i]) == 0) return static_cast<OlmOpenMode>(i);
  }
  return OLMTABLE_BAD_MODE;
}

// False for an existing file that is no image a user can mean: neither a
// regular file nor a pipe (a directory, a socket, a device; /dev/null reads
// as an empty file). A missing file is left to the open to report.
bool olmtable_readable_kind(const char* fname) {
  struct stat st;
  if (::stat(fname, &st) != 0 || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
  struct stat null;
  // Comparing device numbers instead of names also accepts a link or another node of the same
  // device.
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// Follows symbolic links, so a link to nothing counts as missing, as does a path that stat cannot
// reach.
bool olmtable_exists(const char* fname) {
  struct stat st;
  return ::stat(fname, &st) == 0;
}

// Compression method of a file name (UnCompressed: not compressed).
int32_t olmtable_name_compression(const char* fname) {
  return cmpr_checkfiletype(fname);
}

// A compressed file inflated into a temporary stream, or null with the error value.
FILE* olmtable_inflate(const char* fname, int32_t method, int* perrval) {
  // The owners close both streams on each early return; only a complete result is released to the
  // caller.
  std::unique_ptr<FILE, OlmStreamCloser> in(std::fopen(fname, "rb"));
  if (!in) {
    *perrval = CouldNotOpenFile;
    return nullptr;
  }
  // tmpfile deletes its file when the stream is closed, so no name has to be remembered or
  // removed.
  std::unique_ptr<FILE, OlmStreamCloser> out(std::tmpfile());
  if (!out) {
    *perrval = CouldNotOpenFile;
    return nullptr;
  }
  int cmprerr = 0;
  // The flush brings out write errors, such as a full disk, here instead of leaving a short stream
  // for the block scan.
  if (cmpr_inflatefile(out.get(), in.get(), method, nullptr, &cmprerr) != 0 ||
      fault_fflush(out.get()) != 0) {
    libmsg_printf("%s %s cmpr_inflatefile errval=%d (%s)\n", OLMTABLE_OPEN_ERROR, fname, cmprerr,
                  cmpr_errval2string(cmprerr));
    *perrval = CompressionError;
    return nullptr;
  }
  // Reading must start at the first inflated byte, not at the end where writing stopped.
  std::rewind(out.get());
  return out.release();
}

// A new file beside fname (fname, a dot, 6 random characters and ".olm", a
// name no compression is read from) opened for update; null when it cannot be
// made. It gets the permissions of a file fopen makes.
FILE* olmtable_beside(const std::string& fname, std::string& made) {
  std::string templ = fname + ".XXXXXX.olm";
  // mkstemps replaces the six X in place; the 4 is the length of the ".olm" suffix and must change
  // with it. For "a.gz" the result looks like "a.gz.Ab12Cd.olm".
  const int fd = ::mkstemps(templ.data(), 4);
  if (fd < 0) return nullptr;
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // mkstemps creates the file for its owner alone. With a mask of 022 this widens the mode to
  // 0644.
  FILE* stream = ::fchmod(fd, 0666 & ~mask) == 0 ? ::fdopen(fd, "wb+") : nullptr;
  // The descriptor belongs to the stream only once fdopen has succeeded, so until then it is
  // closed by hand and the new file is removed.
  if (!stream) {
    ::close(fd);
    std::remove(templ.c_str());
    return nullptr;
  }
  // Set on success only, so callers can take an empty name to mean that there is nothing to
  // remove.
  made = templ;
  return stream;
}

// The stream a compressed name is written through: its uncompressed blocks,
// in a file beside it (so that they are on disk, and kept, should the
// compression at close fail).
FILE* olmtable_stage(Data_File& file, int32_t method) {
  // The name goes straight into StageName, so from here on olmtable_reset removes the file on any
  // failure.
  FILE* stream = olmtable_beside(file.Name, file.StageName);
  if (!stream) return nullptr;
  // Makes olm_close_data_file call olmtable_deflate, which uses the method stored here.
  file.Flags.CompressBeforeClosing = 1;
  file.CompressionMethod = method;
  return stream;
}

// Compresses the staged stream of a file opened "new" under a compressed
// name into the named file, or appends it as a further compressed member to
// a file opened "append". The named file is only replaced once the new one is
// complete, an append that fails is taken back; the staged stream stays then
// (the message names it). Returns false with the error value.
bool olmtable_deflate(Data_File& file, int* perrval) {
  const char* fname = file.Name.c_str();
  // Checked again at close, since the name alone decides whether the result can later be
  // recognized as compressed.
  if (olmtable_name_compression(fname) == UnCompressed) {
    libmsg_printf("%s %s >>%s<< is not the name of a compressed file\n", OLMTABLE_CLOSE_ERROR,
                  fname, fname);
    *perrval = CompressionError;
    return false;
  }
  if (file.Flags.ReadOnlyFile) {
    libmsg_printf("%s %s File is read-only %s\n", OLMTABLE_CLOSE_ERROR, fname, fname);
    *perrval = FileIsNotWritable;
    return false;
  }
  FILE* in = file.Channel.get();
  const bool append = file.Flags.AppendOnlyFile;
  // Nothing appended leaves an existing file as it is.
  if (append && olm_stream_size(in) == 0 && olmtable_exists(fname)) return true;
  std::string made;  // the compressed file beside the name, when new
  // An append writes into the named file itself. A new file is written beside it, in the same
  // directory, so that a rename can put it in place in one step.
  std::unique_ptr<FILE, OlmStreamCloser> out(append ? std::fopen(fname, "ab")
                                                    : olmtable_beside(file.Name, made));
  // The length before the append, needed to undo it. It is -1 if the open failed or the size
  // cannot be told, and both end in the branch below.
  const int64_t before = out ? olm_stream_size(out.get()) : -1;
  // Reports where the uncompressed data are, then clears the name so that the olmtable_reset that
  // follows does not delete them. The message has to come first, as it prints the name.
  auto kept = [&](const char* what) {
    libmsg_printf("%s %s %s; its data are kept uncompressed in %s\n", OLMTABLE_CLOSE_ERROR, fname,
                  what, file.StageName.c_str());
    file.StageName.clear();  // kept, not removed with the entry
  };
  if (!out || before < 0) {
    // Closed before the removal below; after a failed open there is nothing to close.
    if (out) std::fclose(out.release());
    if (!made.empty()) std::remove(made.c_str());
    kept(append ? "cannot be opened to append" : "cannot be written");
    *perrval = CouldNotOpenFile;
    return false;
  }
  int cmprerr = 0;
  // Besides going back to the start, this is the positioning call that C requires between writing
  // and reading an update stream.
  std::rewind(in);
  const bool deflated =
      cmpr_deflatefile(out.get(), in, file.CompressionMethod, nullptr, &cmprerr) == 0;
  // Closed even when the compression failed. A failing close counts as an error too, because the
  // last bytes may be written only then.
  const bool closed = std::fclose(out.release()) == 0;
  // The order of the tests matters: the rename runs only after compressing and closing succeeded,
  // so an incomplete file does not replace the old one.
  if (!deflated || !closed || (!append && std::rename(made.c_str(), fname) != 0)) {
    libmsg_printf("%s %s cmpr_deflatefile errval=%d (%s)\n", OLMTABLE_CLOSE_ERROR, fname, cmprerr,
                  cmpr_errval2string(cmprerr));
    if (append) {
      // If the file had 1000 bytes and 300 of the new member were written, it is cut from 1300
      // back to 1000.
      if (::truncate(fname, static_cast<off_t>(before)) != 0) {
        libmsg_printf("%s %s cannot be cut back to its %lld bytes\n", OLMTABLE_CLOSE_ERROR, fname,
                      static_cast<long long>(before));
      }
    } else {
      std::remove(made.c_str());
    }
    kept(append ? "cannot take the new member (the file is as before)"
                : "cannot be compressed (an earlier file of that name is as before)");
    *perrval = CompressionError;
    return false;
  }
  // StageName is still set, so the reset after this removes the staged file, whose data are now in
  // the named one.
  return true;
}

// The first bytes of a file decide its type: true for an OLM file (a header
// start, or an empty file). Returns false with CouldNotOpenFile when the file
// cannot be opened.
// Reads the first bytes of a file (as many as head holds) to tell its format.
// Returns false with CouldNotOpenFile when it cannot be opened.
bool olmtable_read_head(const char* fname, unsigned char* head, size_t size, size_t* pn,
                        int* perrval) {
  // Opened separately from the entry's own stream and closed again on return.
  std::unique_ptr<FILE, OlmStreamCloser> in(std::fopen(fname, "rb"));
  if (!in) {
    *perrval = CouldNotOpenFile;
    return false;
  }
  *pn = fault_fread(head, 1, size, in.get());
  if (std::ferror(in.get())) {  // an unreadable start is no empty file
    *perrval = CouldNotOpenFile;
    return false;
  }
  return true;
}

// Creates the general block of a fresh entry: chain "General", block "All",
// holding OLM_DataKey-1 = "Image.Psd"; it becomes the active block.
bool olmtable_general_block(Data_File& file) {
  // The chain must exist before the block, which is inserted into it; both calls return an
  // existing element if there is one.
  Data_Chain* chain = olm_insert_chain(file, OLM_GENERAL_CHAIN_KEY);
  if (!chain) return false;
  Data_Block* block = olm_insert_block(*chain, OLM_GENERAL_BLOCK_KEY);
  if (!block) return false;
  olm_put_string(block->SymbolList, olm_chain_datakey(1).c_str(), OLM_IMAGE_CHAIN_KEY);
  // With no general header to write, or no file at all, header and data must stay in memory, and
  // disk_write_block keeps what is flagged internal.
  if (file.Flags.NoGeneralHeader || file.Flags.TemporaryFile) {
    block->Flags.InternalHeader = 1;
    block->Flags.InternalData = 1;
  }
  block->Array.DataExternal = false;
  file.GeneralBlock = block;
  // Being active from the start is what lets open_write_block accept chain 0 until a data block
  // has been opened.
  file.ActiveBlock = block;
  return true;
}

// Opens the stream of an entry according to its mode. Returns false with the
// error value.
bool olmtable_open_stream(Data_File& file, OlmOpenMode mode, int* perrval) {
  const char* fname = file.Name.c_str();
  // Decided by the name alone, before anything is opened, so it works for files that do not exist
  // yet.
  int32_t method = olmtable_name_compression(fname);
  bool compressed = method != UnCompressed;
  FILE* stream = nullptr;
  switch (mode) {
    case OLMTABLE_NEW:
      if (compressed) {
        // The entry's stream is then the staged file; the named file is not touched before close.
        stream = olmtable_stage(file, method);
      } else {
        stream = olm_outfile_open(file, "wb+", perrval);
      }
      break;
    case OLMTABLE_OLD:
    case OLMTABLE_ANY:
      // These modes change blocks in place, which a compressed file does not allow.
      if (compressed) {
        libmsg_printf(OLMTABLE_NO_COMPRESSION, OLMTABLE_OPEN_ERROR, fname);
        *perrval = CouldNotOpenFile;
        return false;
      }
      // "old" goes to "rb+" even for a missing file, so that the open fails; "any" creates the
      // file instead.
      if (mode == OLMTABLE_OLD || olmtable_exists(fname)) {
        stream = olm_outfile_open(file, "rb+", perrval);
        file.Flags.ExistingFile = 1;
      } else {
        stream = olm_outfile_open(file, "wb+", perrval);
      }
      break;
    case OLMTABLE_APPEND:
      // Tested before the open, because "ab+" creates a missing file and the answer would then be
      // yes in every case.
      file.Flags.ExistingFile = olmtable_exists(fname) ? 1 : 0;
      file.Flags.AppendOnlyFile = 1;
      file.Flags.NoGeneralHeader = 1;
      // Under a compressed name the blocks of this opening become one
      // further compressed member at close.
      stream = compressed ? olmtable_stage(file, method) : olm_outfile_open(file, "ab+", perrval);
      break;
    case OLMTABLE_READ:
      file.Flags.ExistingFile = 1;
      file.Flags.ReadOnlyFile = 1;
      if (compressed) {
        stream = olmtable_inflate(fname, method, perrval);
        // The error value is already set by olmtable_inflate, so the general check below is
        // skipped.
        if (!stream) return false;
      } else {
        stream = std::fopen(fname, "rb");
      }
      break;
    case OLMTABLE_TEMP:
      // A temporary file has neither stream nor buffer; its blocks live in memory, so it leaves
      // before the stream is set up.
      file.Flags.TemporaryFile = 1;
      return true;
    case OLMTABLE_BAD_MODE:
      break;
  }
  if (!stream) {
    // fopen and olmtable_stage set no error value, so one is supplied here; a value set by the
    // called function is kept.
    if (*perrval == RoutineSucceeded) *perrval = CouldNotOpenFile;
    return false;
  }
  // The entry owns the stream before the buffer is allocated, so the caller's olmtable_reset
  // closes it if a later step fails.
  file.Channel.reset(stream);
  file.Buffer = fault_new_array<char>(OlmBufferSize);
  if (!file.Buffer) {
    *perrval = CouldNotMallocMemory;
    return false;
  }
  if (std::setvbuf(stream, file.Buffer.get(), _IOFBF, OlmBufferSize) != 0) {
    *perrval = CouldNotSetBuffer;
    return false;
  }
  return true;
}

// Declared ahead because the next function calls it inside its try block.
int olmtable_open_entry(Data_File& file, int stream, const char* fname, OlmOpenMode mode,
                        bool sequence_mode, bool* pretry, int* perrval);

// Opens an OLM file into a free entry. Returns the stream number, or -1 with
// the error value; *pretry tells that the block identifiers were missing or
// duplicated and the open must be repeated in sequence-number mode.
int olmtable_open_as_olm_file(const char* fname, OlmOpenMode mode, bool sequence_mode, bool* pretry,
                              int* perrval) {
  *pretry = false;
  OlmTable& table = olmtable_init();
  int stream = -1;
  // Takes the lowest free entry, so the number of a closed stream is given out again.
  for (size_t i = 0; i < table.Files.size(); ++i) {
    if (!table.Files[i].Used) {
      stream = static_cast<int>(i);
      break;
    }
  }
  if (stream < 0) {
    *perrval = NoMoreStreamsAvailable;
    return -1;
  }
  Data_File& file = table.Files[static_cast<size_t>(stream)];
  // Clears the entry and reads the current general block setting; it has to come before Used is
  // set, since it resets that too.
  olmtable_reset(file);
  file.Used = 1;
  // One catch around all later steps: if memory runs out at any point, the whole entry is given
  // back and the caller gets an error value instead of an exception.
  try {
    return olmtable_open_entry(file, stream, fname, mode, sequence_mode, pretry, perrval);
  } catch (const std::bad_alloc&) {
    olmtable_reset(file);
    *perrval = CouldNotMallocMemory;
    return -1;
  }
}

// Opens a file into a reserved entry (steps after the entry was taken).
int olmtable_open_entry(Data_File& file, int stream, const char* fname, OlmOpenMode mode,
                        bool sequence_mode, bool* pretry, int* perrval) {
  file.Name = fname;
  // Must be set before olm_locate_blocks runs, as the repeated opening differs from the first one
  // only in this.
  file.SequenceNumberMode = sequence_mode;
  if (!olmtable_open_stream(file, mode, perrval) || !olmtable_general_block(file)) {
    // olmtable_open_stream sets an error value when it fails, so a value still at success means
    // that the general block could not be made.
    if (*perrval == RoutineSucceeded) *perrval = ErrorCreatingGeneralBlock;
    olmtable_reset(file);
    return -1;
  }
  // New, temporary and appended files are not scanned. For an append this means that blocks
  // already in the file are not listed in the entry.
  if (!file.Flags.ExistingFile || mode == OLMTABLE_APPEND) {
    file.GeneralBlock->Flags.HeaderChanged = 1;
    return stream;
  }
  // 0 means that the blocks are listed, 1 that the opening should be repeated in sequence-number
  // mode, and any other value a final error.
  int located = olm_locate_blocks(file, perrval);
  if (located != 0) {
    *pretry = located == 1;
    olmtable_reset(file);
    return -1;
  }
  // "old" demands at least one block, while "any" and "read" accept a file without blocks.
  if (mode == OLMTABLE_OLD && !file.LastBlockInFile) {
    *perrval = CouldNotFindHeader;
    olmtable_reset(file);
    return -1;
  }
  // Done for writable files only, before a new block can be written; a file opened for reading is
  // left as it is.
  if (!file.Flags.ReadOnlyFile && !olm_cut_damaged_tail(file, perrval)) {
    olmtable_reset(file);
    return -1;
  }
  return stream;
}

// True when the opening of a file allows mode.
bool olmtable_compatible(const Data_File& file, const char* mode) {
  switch (olmtable_mode(mode)) {
    // Reading is allowed whatever mode the file was opened in.
    case OLMTABLE_READ:
      return true;
    case OLMTABLE_OLD:
      return file.Flags.ExistingFile && !file.Flags.ReadOnlyFile;
    case OLMTABLE_NEW:
      return !file.Flags.ExistingFile && !file.Flags.ReadOnlyFile;
    case OLMTABLE_ANY:
    case OLMTABLE_APPEND:
      return !file.Flags.ReadOnlyFile;
    // "temp", null and unknown modes match no open file, not even a temporary one.
    default:
      return false;
  }
}

// Releases the active block of a file (written first when it changed).
bool olmtable_release_active(Data_File& file, int* perrval) {
  if (!file.ActiveBlock) return true;
  // On failure the block stays active, so the file still refers to the block that could not be
  // written.
  if (disk_write_block(file.ActiveBlock, perrval) != 0) return false;
  file.ActiveBlock = nullptr;
  return true;
}

// Marks a block of a temporary file as living in memory only.
void olmtable_internal(Data_File& file, Data_Block& block) {
  // Files with a disk stream are left alone. For a temporary file the flags stop disk_write_block
  // from dropping a header or data that exist nowhere else.
  if (!file.Flags.TemporaryFile) return;
  block.Flags.InternalHeader = 1;
  block.Flags.InternalData = 1;
  block.Flags.HeaderExternal = 0;
  block.Array.DataExternal = false;
}

// Makes a block the active block of its file: the previous one is written and
// released, a header that is on disk only is read.
bool olmtable_activate(Data_File& file, Data_Block& block, int* perrval) {
  if (file.ActiveBlock == &block) return true;
  // The old block goes first, so that only one block per file is active at a time. If the header
  // read below then fails, the file has no active block.
  if (!olmtable_release_active(file, perrval)) return false;
  // Set by disk_write_block when it emptied the symbol list; without this read the caller would
  // see a block with no keys.
  if (block.Flags.HeaderExternal) {
    if (olm_read_block_header(file, block, perrval) != 0) return false;
  }
  file.ActiveBlock = &block;
  // Stays set until the entry is reset, and from then on open_write_block refuses the general
  // block.
  if (&block != file.GeneralBlock) file.DataBlockActivated = true;
  return true;
}

// Positions and lengths are cast to long long types to fit the printf formats on any platform. The
// external file is shown only when it has a name, and verbose adds the stored values undecoded.
void olmtable_print_block(FILE* out, const Data_Block& block, int verbose) {
  std::fprintf(out, "      BlockKey            = %s\n", block.BlockKey.c_str());
  std::fprintf(out, "      SequenceNumber      = %u\n", block.SequenceNumber);
  std::fprintf(out, "      TextPos             = %lld\n", static_cast<long long>(block.TextPos));
  std::fprintf(out, "      TextLen             = %llu\n",
               static_cast<unsigned long long>(block.TextLen));
  std::fprintf(out, "      BinaryPos           = %lld\n", static_cast<long long>(block.BinaryPos));
  std::fprintf(out, "      BinaryLen           = %llu\n",
               static_cast<unsigned long long>(block.BinaryLen));
  if (!block.BinaryFileName.empty()) {
    std::fprintf(out, "      BinaryFileName      = %s\n", block.BinaryFileName.c_str());
    std::fprintf(out, "      BinaryFilePos       = %lld\n",
                 static_cast<long long>(block.BinaryFilePos));
    std::fprintf(out, "      BinaryFileLen       = %llu\n",
                 static_cast<unsigned long long>(block.BinaryFileLen));
  }
  const Data_Block_Flags& f = block.Flags;
  std::fprintf(out,
               "      Flags               = InternalHeader %u InternalData %u DiskBlockUsed %u "
               "DiskBlockFixed %u HeaderExternal %u HeaderChanged %u DataChanged %u BadBlock "
               "%u DataExternal %d\n",
               f.InternalHeader, f.InternalData, f.DiskBlockUsed, f.DiskBlockFixed,
               f.HeaderExternal, f.HeaderChanged, f.DataChanged, f.BadBlock,
               block.Array.DataExternal ? 1 : 0);
  if (verbose) {
    for (const Symbol_Element& e : block.SymbolList) {
      std::fprintf(out, "        %s = %s\n", e.Key.c_str(), e.Value.c_str());
    }
  }
}

// Compresses the new data of a block that is stored compressed into Raw, a
// buffer as long as the data: data that do not get smaller cannot be stored
// so. Data already in Raw are taken as they are. Returns false (with a
// message) when compressing fails.
bool olmtable_compress(const Data_File& file, Data_Block& block) {
  const Data_Array& a = block.Array;
  if (!block.Flags.DataChanged || block.Flags.InternalData || block.Flags.BadBlock ||
      file.Flags.TemporaryFile || !olm_is_compressed(a.DataCompression) || a.DataLen == 0 ||
      block.Raw) {
    return true;  // nothing to compress, or compressed already
  }
  // Holds at most DataLen bytes: for 1000 bytes of data, a result that would need 1010 has no room
  // and counts as a failure.
  block.Raw = fault_new_array<unsigned char>(a.DataLen);
  if (!block.Raw) {
    libmsg_printf("%s malloc\n", OLMTABLE_COMPRESS_ERROR);
    return false;
  }
  block.RawBufferLen = a.DataLen;
  size_t converted = 0;
  int cmprerr = 0;
  if (cmpr_deflate(block.Raw.get(), block.RawBufferLen, a.Buffer.Data(), a.DataLen,
                   a.DataCompression, &converted, &cmprerr) != 0) {
    libmsg_printf("%s cmpr_deflate (errval=%d)\n", OLMTABLE_COMPRESS_ERROR, cmprerr);
    // Raw stays allocated here; disk_write_block frees it on its error path.
    return false;
  }
  // The length actually used, while RawBufferLen remains the size of the buffer.
  block.RawLen = converted;
  return true;
}

}  // namespace

// Either pointer may be null. The status follows from the error value, so the two cannot disagree.
void olm_set_result(int* pErrorValue, int* pstatus, int errval) {
  if (pErrorValue) *pErrorValue = errval;
  if (pstatus) *pstatus = errval == RoutineSucceeded ? status_success : status_error;
}

// Turns a stream number into its entry, telling a number out of range (InvalidStream) from an
// unused entry (NoFileOpen). On success it sets the error value to RoutineSucceeded, overwriting
// an earlier one.
Data_File* olm_file_entry(int stream, int* perrval) {
  OlmTable& table = olmtable_init();
  if (stream < 0 || stream >= static_cast<int>(OlmMaxFiles)) {
    if (perrval) *perrval = InvalidStream;
    return nullptr;
  }
  Data_File& file = table.Files[static_cast<size_t>(stream)];
  if (!file.Used) {
    if (perrval) *perrval = NoFileOpen;
    return nullptr;
  }
  if (perrval) *perrval = RoutineSucceeded;
  return &file;
}

// Binary search, so ChainList must stay sorted by compare_keys in mode 1, the order in which
// olm_insert_chain keeps it.
Data_Chain* olm_find_chain(Data_File& file, const char* chainkey) {
  auto it = std::lower_bound(file.ChainList.begin(), file.ChainList.end(), chainkey,
                             [](const std::unique_ptr<Data_Chain>& c, const char* key) {
                               return compare_keys(c->ChainKey.c_str(), key, 1) < 0;
                             });
  if (it != file.ChainList.end() && compare_keys((*it)->ChainKey.c_str(), chainkey, 1) == 0) {
    return it->get();
  }
  return nullptr;
}

// Blocks are compared in mode 2, chains in mode 1. Searching and inserting must use the same mode,
// or the binary search misses blocks that are there.
Data_Block* olm_find_block(Data_Chain& chain, const char* blockkey) {
  auto it = std::lower_bound(chain.BlockList.begin(), chain.BlockList.end(), blockkey,
                             [](const std::unique_ptr<Data_Block>& b, const char* key) {
                               return compare_keys(b->BlockKey.c_str(), key, 2) < 0;
                             });
  if (it != chain.BlockList.end() && compare_keys((*it)->BlockKey.c_str(), blockkey, 2) == 0) {
    return it->get();
  }
  return nullptr;
}

// Returns the existing chain or a new one; null means that memory ran out.
Data_Chain* olm_insert_chain(Data_File& file, const char* chainkey) {
  if (Data_Chain* chain = olm_find_chain(file, chainkey)) return chain;
  try {
    auto chain = std::make_unique<Data_Chain>();
    chain->ChainKey.assign(chainkey, std::min(std::strlen(chainkey), OlmMaxKeyLen));
    // A plain back pointer. It stays valid because entries sit in the fixed array of the table and
    // are not moved while open.
    chain->File = &file;
    auto it = std::lower_bound(file.ChainList.begin(), file.ChainList.end(), chainkey,
                               [](const std::unique_ptr<Data_Chain>& c, const char* key) {
                                 return compare_keys(c->ChainKey.c_str(), key, 1) < 0;
                               });
    // The list holds owning pointers, so the returned address survives later inserts that shift
    // the list.
    return file.ChainList.insert(it, std::move(chain))->get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Works like olm_insert_chain, and the returned block likewise keeps its address when more blocks
// are added.
Data_Block* olm_insert_block(Data_Chain& chain, const char* blockkey) {
  if (Data_Block* block = olm_find_block(chain, blockkey)) return block;
  try {
    auto block = std::make_unique<Data_Block>();
    block->BlockKey.assign(blockkey, std::min(std::strlen(blockkey), OlmMaxKeyLen));
    block->Chain = &chain;
    // Blocks are mostly added in increasing order: try the end first.
    auto it = chain.BlockList.end();
    // Adding 4 to blocks 1, 2, 3 appends without a search. Adding 2 to blocks 1, 3 finds the last
    // one greater and searches, giving index 1. Equal keys do not get here, as the block would
    // have been found above.
    if (!chain.BlockList.empty() &&
        compare_keys(chain.BlockList.back()->BlockKey.c_str(), blockkey, 2) > 0) {
      it = std::lower_bound(chain.BlockList.begin(), chain.BlockList.end(), blockkey,
                            [](const std::unique_ptr<Data_Block>& b, const char* key) {
                              return compare_keys(b->BlockKey.c_str(), key, 2) < 0;
                            });
    }
    return chain.BlockList.insert(it, std::move(block))->get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool olm_block_keys(Data_File& file, int32_t DataNumber, int DataChain, std::string& blockkey,
                    std::string& chainkey, int* perrval) {
  Symbol_List* general = file.GeneralBlock ? &file.GeneralBlock->SymbolList : nullptr;
  chainkey = olm_chain_key(general, DataChain);
  // Chain 0 has a single block, so DataNumber is ignored there. Otherwise the key is the number as
  // text, 7 giving "7".
  blockkey = DataChain == 0 ? std::string(OLM_GENERAL_BLOCK_KEY) : std::to_string(DataNumber);
  // An empty chain key means that this chain number has no key defined.
  if (chainkey.empty()) {
    if (perrval) *perrval = MissingKeyDefinition;
    return false;
  }
  return true;
}

// Null for the general block itself, so that a lookup falling back on it does not search the same
// list twice.
Symbol_List* olm_general_symbols(Data_Block* block) {
  Data_File* file = olm_block_file(block);
  if (!file || !file->GeneralBlock || file->GeneralBlock == block) return nullptr;
  return &file->GeneralBlock->SymbolList;
}

// Accepts null and a block outside any chain; disk_write_block relies on this to treat both as
// nothing to write.
Data_File* olm_block_file(Data_Block* block) {
  if (!block || !block->Chain) return nullptr;
  return block->Chain->File;
}

namespace {

// The entry of a stream and the keys of a block number and chain number.
Data_File* olmtable_block_keys(int stream, int32_t DataNumber, int DataChain, std::string& blockkey,
                               std::string& chainkey, int* perrval) {
  Data_File* file = olm_file_entry(stream, perrval);
  if (!file || !olm_block_keys(*file, DataNumber, DataChain, blockkey, chainkey, perrval)) {
    return nullptr;
  }
  return file;
}

}  // namespace

// Gives -1 both for an undamaged file and for a stream that is not open.
int64_t olm_damaged_position(int stream) {
  const Data_File* file = olm_file_entry(stream, nullptr);
  return file ? file->DamagedAt : -1;
}

// Finds a block and makes it active without creating anything. Returns 0 with the block, 1 when
// the header is not found, and -1 for other errors; *pblock stays null unless the result is 0.
int open_read_block(int stream, int32_t DataNumber, int DataChain, Data_Block** pblock,
                    int* perrval) {
  int errval = RoutineSucceeded;
  *pblock = nullptr;
  std::string blockkey;
  std::string chainkey;
  Data_File* file = olmtable_block_keys(stream, DataNumber, DataChain, blockkey, chainkey, &errval);
  Data_Chain* chain = file ? olm_find_chain(*file, chainkey.c_str()) : nullptr;
  Data_Block* block = chain ? olm_find_block(*chain, blockkey.c_str()) : nullptr;
  if (file && !block) errval = CouldNotFindHeader;
  // A block missing from a file whose scan stopped at damage may be the damaged one.
  if (file && !block && file->DamagedAt >= 0) errval = BadDataBlock;
  // Activating may write the previously active block, so even opening for reading can end in a
  // write error.
  if (block) {
    olmtable_internal(*file, *block);
    olmtable_activate(*file, *block, &errval);
  }
  if (perrval) *perrval = errval;
  if (errval == CouldNotFindHeader) return 1;
  if (errval != RoutineSucceeded) return -1;
  *pblock = block;
  return 0;
}

// Unlike open_read_block this creates a missing chain or block. The conditions are tried in order
// and the first failure sets the error value. Returns 0 or -1.
int open_write_block(int stream, int32_t DataNumber, int DataChain, Data_Block** pblock,
                     int* perrval) {
  int errval = RoutineSucceeded;
  *pblock = nullptr;
  std::string blockkey;
  std::string chainkey;
  Data_File* file = olmtable_block_keys(stream, DataNumber, DataChain, blockkey, chainkey, &errval);
  Data_Chain* chain = nullptr;
  Data_Block* block = nullptr;
  if (file && file->Flags.ReadOnlyFile) {
    errval = FileIsNotWritable;
  } else if (!file) {
    // errval tells why
  } else if (DataChain == 0 &&
             (file->ActiveBlock != file->GeneralBlock || file->DataBlockActivated)) {
    // The general block can be opened for writing only while it is active and no data block has
    // been activated: after block 1 was opened, a request for chain 0 ends here.
    errval = GeneralBlockNotFirst;
  } else if (!(chain = olm_insert_chain(*file, chainkey.c_str()))) {
    errval = CouldNotInsertChain;
  } else if (!(block = olm_insert_block(*chain, blockkey.c_str()))) {
    errval = CouldNotInsertBlock;
  } else {
    // Must precede the activation, because a new block of a temporary file has to be marked as
    // internal before anything could write it out.
    olmtable_internal(*file, *block);
    olmtable_activate(*file, *block, &errval);
  }
  if (perrval) *perrval = errval;
  if (errval != RoutineSucceeded) return -1;
  *pblock = block;
  return 0;
}

// Writes a block if needed and then frees what can be read back from disk. A block without a file,
// or null, counts as written. After a failure the block is marked bad and keeps its header and
// data in memory.
int disk_write_block(Data_Block* block, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  Data_File* file = olm_block_file(block);
  if (!file) return 0;
  int errval = RoutineSucceeded;
  if (file->Writer) {
    // A file of another format: its writer takes the changed data blocks.
    if (block != file->GeneralBlock && !block->Flags.BadBlock &&
        (block->Flags.DataChanged || block->Flags.HeaderChanged) &&
        !file->Writer->write(*block, &errval)) {
      if (errval == RoutineSucceeded) errval = WriteDataError;
      block->Flags.BadBlock = 1;
      if (perrval) *perrval = errval;
      return -1;
    }
    // Cleared also for the general block and for blocks that had nothing to write, which the
    // condition above passes by.
    block->Flags.HeaderChanged = 0;
    block->Flags.DataChanged = 0;
    if (!block->Flags.InternalData) block->Array = Data_Array();
    block->HeaderDim.clear();
    return 0;
  }
  // Compression comes first, since it fills Raw with the bytes to be stored; if it fails, nothing
  // is written. It sets no error value of its own, so WriteDataError is supplied.
  if (!olmtable_compress(*file, *block) || olm_put_data_block(*file, *block, &errval) != 0) {
    if (errval == RoutineSucceeded) errval = WriteDataError;
    block->Flags.BadBlock = 1;
    block->Raw.reset();
    block->RawBufferLen = block->RawLen = 0;
    if (perrval) *perrval = errval;
    return -1;
  }
  // The compressed copy is needed only for the write. If it stayed, olmtable_compress would take
  // it as already done and later changes would not be compressed.
  block->Raw.reset();
  block->RawBufferLen = block->RawLen = 0;
  bool general = block == file->GeneralBlock;
  // A header that never reached the disk stays in memory: it cannot be read back.
  if (!block->Flags.InternalHeader && !general && block->Flags.DiskBlockFixed) {
    // Swapping with an empty list also gives back the memory, which clear() need not do.
    Symbol_List().swap(block->SymbolList);
    // Tells olmtable_activate to read the header again before the block is used.
    block->Flags.HeaderExternal = 1;
    block->Flags.HeaderChanged = 0;
  }
  block->HeaderDim.clear();
  // The general block keeps both its header and its data in memory, since chain keys are looked up
  // in it while the file is open.
  if (!block->Flags.InternalData && !general) {
    Data_Array& a = block->Array;
    a = Data_Array();
    block->Flags.DataChanged = 0;
  }
  return 0;
}

int olm_flush_block(Data_Block* block, int* perrval) {
  if (disk_write_block(block, perrval) != 0) return -1;
  Data_File* file = olm_block_file(block);
  // Without this the block would still count as active, and olmtable_activate would return early
  // without reading back the header that was just dropped.
  if (file && file->ActiveBlock == block) file->ActiveBlock = nullptr;
  return 0;
}

// Does nothing but report success. The block stays active until another one is activated, it is
// flushed or the file is closed.
int close_read_block(Data_Block*, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  return 0;
}

// Writes nothing yet: changed data go to disk when the block is released, so write errors show up
// there and not here.
int close_write_block(Data_Block*, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  return 0;
}

// Element 0 holds the number of dimensions, and dest[0] must be set by the caller. Missing
// dimensions become 1: from {2, 10, 20} a dest of 3 gets 10, 20, 1. Surplus ones must be 1: into a
// dest of 2, {3, 10, 20, 1} fits and {3, 10, 20, 5} returns false, with dest already filled.
bool olm_copy_dim(int32_t* dest, const int32_t* src) {
  int32_t n = dest[0];
  int32_t m = src[0];
  for (int32_t i = 1; i <= n; ++i) dest[i] = i <= m ? src[i] : 1;
  for (int32_t i = n + 1; i <= m; ++i) {
    if (src[i] != 1) return false;
  }
  return true;
}

// Returns a stream that the caller must close, or null.
FILE* olm_open_external_binary(const Data_Block& block) {
  if (block.BinaryFileName.empty()) return nullptr;
  FILE* in = std::fopen(block.BinaryFileName.c_str(), "rb");
  if (in) return in;
  const std::string& name = block.BinaryFileName;
  size_t slash = name.find_last_of('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Only the part after the last slash counts: "run.1/img" has no dot there and is tried again as
  // "run.1/img.", while "img.raw" is not.
  if (name.find('.', base) != std::string::npos) return nullptr;
  return std::fopen((name + ".").c_str(), "rb");
}

// On failure the entry may be left with a buffer or a stream, which the caller's release of the
// entry frees.
bool olm_open_foreign_stream(Data_File& file) {
  file.Buffer = fault_new_array<char>(OlmBufferSize);
  if (!file.Buffer) return false;
  file.Channel.reset(std::fopen(file.Name.c_str(), "rb"));
  if (!file.Channel) return false;
  return std::setvbuf(file.Channel.get(), file.Buffer.get(), _IOFBF, OlmBufferSize) == 0;
}

// Seeking writes out pending output first, so buffered bytes are counted. The old position is
// restored. Gives -1 for null or a stream that cannot seek, such as a pipe.
int64_t olm_stream_size(FILE* stream) {
  if (!stream) return -1;
  off_t here = ftello(stream);
  if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(stream);
  if (fseeko(stream, here, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(size);
}

int olm_open_data_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  OlmOpenMode m = olmtable_mode(mode);
  if (!fname || m == OLMTABLE_BAD_MODE) {
    olm_set_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  // Checked before any open, and only for the modes that need an existing file.
  if ((m == OLMTABLE_OLD || m == OLMTABLE_READ) && !olmtable_readable_kind(fname)) {
    libmsg_printf(OLMTABLE_NOT_A_FILE, OLMTABLE_OPEN_ERROR, fname);
    olm_set_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  if (m == OLMTABLE_NEW || m == OLMTABLE_OLD || m == OLMTABLE_ANY) {
    // Output in another format by the name's ending.
    const OlmFormat* format = olm_format_of_name(fname);
    // The format takes over completely, and no table entry has been used so far. "read" is not
    // handled here, as it goes by content, nor are "append" and "temp".
    if (format) return format->write(fname, mode, pErrorValue, pstatus);
  }
  // A compressed file is not sniffed, because its first bytes tell about the compression and not
  // about the data inside.
  if ((m == OLMTABLE_OLD || m == OLMTABLE_READ) &&
      olmtable_name_compression(fname) == UnCompressed) {
    // Sniffed once: an OLM header (or an empty file), else a foreign format.
    unsigned char head[8];
    size_t n = 0;
    if (!olmtable_read_head(fname, head, sizeof(head), &n, &errval)) {
      olm_set_result(pErrorValue, pstatus, errval);
      return -1;
    }
    // At most 3 bytes are tested, fewer if the file is shorter: a 2-byte file is judged by its 2
    // bytes.
    const bool olm =
        n == 0 || olm_header_start(reinterpret_cast<const char*>(head), n < 3 ? n : 3) != 0;
    if (!olm) {
      const OlmFormat* format = olm_format_of_head(head, n);
      // If no format knows the bytes, the file is still tried as an OLM file below, which then
      // reports the error.
      if (format) return format->open(fname, mode, pErrorValue, pstatus);
    }
  }
  bool retry = false;
  int stream = olmtable_open_as_olm_file(fname, m, false, &retry, &errval);
  if (stream < 0 && retry) {
    libmsg_puts(OLMTABLE_SEQUENCE_WARNING);
    // Has to be cleared, because the opening steps set their own error value only where it still
    // says success.
    errval = RoutineSucceeded;
    stream = olmtable_open_as_olm_file(fname, m, true, &retry, &errval);
    // The second attempt already ran in sequence-number mode, so asking for another one is a final
    // error.
    if (stream < 0 && retry) errval = BlockIDDuplicaton;
  }
  olm_set_result(pErrorValue, pstatus, stream < 0 ? errval : RoutineSucceeded);
  return stream;
}

// Looks for an open file by exact name, so two spellings of one path do not match. Not finding it
// is no error: -1 with success. If the mode does not fit, the stream number is still returned, so
// callers must check the error value as well.
int olm_search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  OlmTable& table = olmtable_init();
  if (fname) {
    for (size_t i = 0; i < table.Files.size(); ++i) {
      const Data_File& file = table.Files[i];
      if (!file.Used || file.Name != fname) continue;
      olm_set_result(pErrorValue, pstatus,
                     olmtable_compatible(file, mode) ? RoutineSucceeded : IncompatibleOpeningModes);
      return static_cast<int>(i);
    }
  }
  olm_set_result(pErrorValue, pstatus, RoutineSucceeded);
  return -1;
}

void olm_close_data_file(int stream, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  if (!file) {
    // Closing a stream that is not open counts as success, so a repeated close does no harm.
    olm_set_result(pErrorValue, pstatus, RoutineSucceeded);
    return;
  }
  if (!olmtable_release_active(*file, &errval)) {
    // The entry is not reset here: the stream number stays in use, with the block that could not
    // be written.
    olm_set_result(pErrorValue, pstatus, errval);
    return;
  }
  if (file->Writer) {
    // Taken out of the entry and held here, so the writer still exists while the entry is reset
    // and until this function returns.
    const std::shared_ptr<OlmForeignWriter> writer = std::move(file->Writer);
    // A writer without a finish step counts as finished. A failure is reported as
    // CouldNotCloseFile, whatever value finish set.
    const bool finished = !writer->finish || writer->finish(&errval);
    olmtable_reset(*file);
    olm_set_result(pErrorValue, pstatus, finished ? RoutineSucceeded : CouldNotCloseFile);
    return;
  }
  // Runs after the active block was written, so the staged stream is complete, and before the
  // reset, which would close and remove it.
  if (file->Flags.CompressBeforeClosing && !olmtable_deflate(*file, &errval)) {
    olmtable_reset(*file);  // closed; the staged data stay on disk
    olm_set_result(pErrorValue, pstatus, errval);
    return;
  }
  bool closed = olmtable_reset(*file);
  olm_set_result(pErrorValue, pstatus, closed ? RoutineSucceeded : CouldNotCloseFile);
}

// Returns 1 when the refresh ran and 0 otherwise. For an open file without a refresh function the
// result is 0 with success as the error value, so the two must be read together.
int olm_refresh_data_file(int stream, int32_t* pframes, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  if (!file || !file->ForeignRefresh) {
    olm_set_result(pErrorValue, pstatus, errval);
    return 0;
  }
  int32_t frames = 0;
  // Turns a failed allocation in the callback into an error value, so no exception of that kind
  // reaches the caller.
  try {
    errval = file->ForeignRefresh(*file, &frames);
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  olm_set_result(pErrorValue, pstatus, errval);
  if (errval != RoutineSucceeded) return 0;
  if (pframes) *pframes = frames;
  return 1;
}

// Resets all entries without writing active blocks or compressing staged data, and staged files
// are removed. Use olm_close_data_file first for files whose changes must be kept.
int olm_free_data_file() {
  OlmTable& table = olmtable_init();
  for (Data_File& file : table.Files) olmtable_reset(file);
  return 1;
}

int olm_free_all() {
  olm_history_free(nullptr);
  olm_free_header(nullptr);
  return olm_free_data_file();
}

int olm_print_filetable(FILE* out, int level, int verbose) {
  // Uses the raw table, so that printing does not initialize it and an untouched table can be
  // reported as -1.
  OlmTable& table = olmtable();
  if (!table.InitTable) return -1;
  if (level <= 0 || !out) return 0;
  for (size_t i = 0; i < table.Files.size(); ++i) {
    const Data_File& file = table.Files[i];
    if (!file.Used) continue;
    std::fprintf(out, "Stream %zu\n", i);
    std::fprintf(out, "  Name                  = %s\n", file.Name.c_str());
    std::fprintf(out, "  Version               = %s\n", olm_version2string(file.Version).c_str());
    std::fprintf(out, "  BlockBoundary         = %llu\n",
                 static_cast<unsigned long long>(file.BlockBoundary));
    const Data_File_Flags& f = file.Flags;
    std::fprintf(out,
                 "  Flags                 = ExistingFile %u ReadOnlyFile %u AppendOnlyFile %u "
                 "TemporaryFile %u CompressBeforeClosing %u NoGeneralHeader %u\n",
                 f.ExistingFile, f.ReadOnlyFile, f.AppendOnlyFile, f.TemporaryFile,
                 f.CompressBeforeClosing, f.NoGeneralHeader);
    std::fprintf(out, "  SequencingMode        = %s\n", file.SequencingMode.c_str());
    std::fprintf(out, "  NextSequenceNumber    = %u\n", file.NextSequenceNumber);
    for (const auto& chain : file.ChainList) {
      std::fprintf(out, "    ChainKey            = %s (%zu blocks)\n", chain->ChainKey.c_str(),
                   chain->BlockList.size());
      // Level 1 lists files and chains; blocks appear from level 2 on.
      if (level > 1) {
        for (const auto& block : chain->BlockList) olmtable_print_block(out, *block, verbose);
      }
    }
  }
  return 0;
}

// Reserves the lowest free entry for a caller that fills it itself. On failure *pfile is not set.
// A caller that gives up must return the entry through olm_release_entry.
int olm_take_entry(const char* fname, Data_File** pfile, int* perrval) {
  OlmTable& table = olmtable_init();
  for (size_t i = 0; i < table.Files.size(); ++i) {
    Data_File& file = table.Files[i];
    if (file.Used) continue;
    olmtable_reset(file);
    file.Used = 1;
    file.Name = fname;
    *pfile = &file;
    return static_cast<int>(i);
  }
  *perrval = NoMoreStreamsAvailable;
  return -1;
}

bool olm_create_general_block(Data_File& file) {
  return olmtable_general_block(file);
}

// Drops the entry without writing its active block and without reporting whether the close
// succeeded.
void olm_release_entry(Data_File& file) {
  olmtable_reset(file);
}

// Reserves an entry, creates its general block and lets fill add the rest. fill must return
// RoutineSucceeded; any other value, or running out of memory, gives the entry back and returns
// -1.
int olm_open_foreign_entry(const char* fname, bool read_only,
                           const std::function<int(Data_File&)>& fill, int* pErrorValue,
                           int* pstatus) {
  int errval = RoutineSucceeded;
  Data_File* file = nullptr;
  const int stream = olm_take_entry(fname, &file, &errval);
  if (stream < 0) {
    olm_set_result(pErrorValue, pstatus, errval);
    return -1;
  }
  try {
    // Set before the general block is created, as olmtable_general_block reads it to keep that
    // block in memory only.
    file->Flags.NoGeneralHeader = 1;
    errval = olm_create_general_block(*file) ? fill(*file) : ErrorCreatingGeneralBlock;
  } catch (const std::bad_alloc&) {
    errval = CouldNotMallocMemory;
  }
  if (errval != RoutineSucceeded) {
    olm_release_entry(*file);
    olm_set_result(pErrorValue, pstatus, errval);
    return -1;
  }
  // Set last, once fill has succeeded; from then on open_write_block refuses the stream.
  if (read_only) {
    file->Flags.ExistingFile = 1;
    file->Flags.ReadOnlyFile = 1;
  }
  olm_set_result(pErrorValue, pstatus, RoutineSucceeded);
  return stream;
}

// Accepts "old" and "read" alike, and both give a read-only entry. Any other mode, or a null name
// or mode, is reported with the caller's own badmode value.
int olm_open_foreign_file(const char* fname, const char* mode, int badmode,
                          const std::function<int(Data_File&)>& map, int* pErrorValue,
                          int* pstatus) {
  if (!fname || !mode || (std::strcmp(mode, "old") != 0 && std::strcmp(mode, "read") != 0)) {
    olm_set_result(pErrorValue, pstatus, badmode);
    return -1;
  }
  return olm_open_foreign_entry(fname, true, map, pErrorValue, pstatus);
}
