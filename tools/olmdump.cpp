// olmdump: lists the chains, blocks and header keys of a data file, or writes
// one block's array as 32-bit floats on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

namespace {

// The exit codes must stay non-negative: olmdump_args returns them through the same int as its -1
// for "go on", and main stops on anything from 0 up.
constexpr int OLMDUMP_EXIT_OK = 0;
constexpr int OLMDUMP_EXIT_READ = 1;   // file or block cannot be read
constexpr int OLMDUMP_EXIT_USAGE = 2;  // bad command line

const char* const OLMDUMP_USAGE =
    "usage: olmdump [-k KEY]... [-f FORMAT] [-c CHAIN] [-b BLOCK] FILE\n"
    "       olmdump --data CHAIN BLOCK FILE\n"
    "       olmdump -h\n"
    "  Lists every chain and block of FILE with its header keys and decoded values,\n"
    "  one key a line, in the order they are written.\n"
    "  -k KEY     list only this key (repeatable)\n"
    "  -f FORMAT  listing format 0, 1, 2, 6, 101, 10000 or 10001\n"
    "  -c CHAIN   only this chain number (1 image data, -1 variance data, ...)\n"
    "  -b BLOCK   only this block number\n"
    "  --data CHAIN BLOCK  write the block's array as 32-bit floats in the\n"
    "             machine's byte order on standard output\n";

// Values that -f accepts. The usage text repeats this list, so the two change together. A negative
// entry cannot work, since main takes a format below 0 as the default listing.
const int OLMDUMP_FORMATS[] = {0, 1, 2, 6, 101, 10000, 10001};

struct OlmDumpArgs {
  std::vector<std::string> keys;
  int format = -1;  // -1: the default listing
  // Separate flags say whether a number was given, because no chain value could stand for "none":
  // -1 is itself a chain.
  bool has_chain = false, has_block = false, data = false;
  int32_t chain = 0, block = 0;
  std::string file;
};

// Takes the text only if all of it is a decimal number in the int32_t range; on failure *value
// keeps its old content. "-1" gives -1, while "12x" is refused because strtol stops at the x.
bool olmdump_number(const char* text, int32_t* value) {
  // Without this test an empty string would pass as 0: strtol converts nothing and leaves end on
  // the terminating zero.
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

int olmdump_usage_error(const char* message) {
  std::fprintf(stderr, "olmdump: %s\n%s", message, OLMDUMP_USAGE);
  return OLMDUMP_EXIT_USAGE;
}

// Reads the command line. Returns -1 to go on, else the exit code.
int olmdump_args(int argc, char** argv, OlmDumpArgs& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that stands last without its value matches none of the branches below that need
    // one and ends as "bad option". The value itself may start with '-', so "-c -1" works.
    const bool has_value = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::fputs(OLMDUMP_USAGE, stdout);
      return OLMDUMP_EXIT_OK;
    } else if (arg == "-k" && has_value) {
      a.keys.push_back(argv[++i]);
    } else if (arg == "-f" && has_value) {
      int32_t f = 0;
      if (!olmdump_number(argv[++i], &f)) return olmdump_usage_error("bad format");
      bool known = false;
      for (int k : OLMDUMP_FORMATS) known = known || k == f;
      if (!known) return olmdump_usage_error("unknown format");
      a.format = f;
    } else if (arg == "-c" && has_value) {
      if (!olmdump_number(argv[++i], &a.chain)) return olmdump_usage_error("bad chain number");
      a.has_chain = true;
    } else if (arg == "-b" && has_value) {
      if (!olmdump_number(argv[++i], &a.block)) return olmdump_usage_error("bad block number");
      a.has_block = true;
    } else if (arg == "--data" && i + 2 < argc) {
      // On the command line the chain comes before the block; the olm_ read calls further down
      // take the block first.
      if (!olmdump_number(argv[i + 1], &a.chain) || !olmdump_number(argv[i + 2], &a.block))
        return olmdump_usage_error("bad chain or block number");
      a.data = a.has_chain = a.has_block = true;
      i += 2;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A single "-" has size 1, so it does not come here but is taken as the file name.
      return olmdump_usage_error(("bad option " + arg).c_str());
    } else if (a.file.empty()) {
      a.file = arg;
    } else {
      return olmdump_usage_error("more than one file");
    }
  }
  if (a.file.empty()) return olmdump_usage_error("no file");
  // Only -k and -f clash with --data. A -c or -b beside it is accepted and sets the same fields,
  // so the later one on the command line wins.
  if (a.data && (!a.keys.empty() || a.format >= 0))
    return olmdump_usage_error("--data lists nothing");
  return -1;
}

int olmdump_failed(const char* what, int errval) {
  std::fprintf(stderr, "olmdump: %s:%s", what, olm_report_data_error(errval).c_str());
  return OLMDUMP_EXIT_READ;
}

int olmdump_data(int stream, const OlmDumpArgs& a) {
  int32_t* dim = nullptr;
  size_t size = 0;
  void* data = nullptr;
  int errval = 0, status = 0;
  olm_read_data(stream, a.block, a.chain, &dim, &size, &data, OLM_MT_FLOAT, &errval, &status);
  if (status != status_success) return olmdump_failed(a.file.c_str(), errval);
  // The number of floats, not bytes. An array with no elements writes nothing and still counts as
  // success.
  const size_t n = olm_dim_product(dim);
  if (n && std::fwrite(data, sizeof(float), n, stdout) != n)
    return olmdump_failed("standard output", WriteDataError);
  // fwrite may only have filled the stdio buffer, so an error such as a full disk can first show
  // up at this flush.
  return std::fflush(stdout) == 0 ? OLMDUMP_EXIT_OK
                                  : olmdump_failed("standard output", WriteDataError);
}

// The default listing: every key of every block in written order, or the
// keys asked for that the block or the general header has.
int olmdump_keys(int stream, const OlmDumpArgs& a) {
  int errval = 0, status = 0;
  const int32_t* chains = olm_chain_numbers(stream, &errval, &status);
  if (status != status_success || !chains) return olmdump_failed(a.file.c_str(), errval);
  // Element 0 holds the count and the numbers follow: {2, 1, -1} gives the list 1, -1. The copy
  // keeps the loop independent of the library's array while more library calls are made.
  std::vector<int32_t> chainlist(chains + 1, chains + 1 + chains[0]);
  std::printf("file = %s\n", a.file.c_str());
  bool found = false;
  for (int32_t chain : chainlist) {
    if (a.has_chain && chain != a.chain) continue;
    const int32_t* blocks = olm_block_numbers(stream, chain, &errval, &status);
    if (status != status_success) return olmdump_failed(a.file.c_str(), errval);
    if (!blocks) continue;
    std::vector<int32_t> blocklist(blocks + 1, blocks + 1 + blocks[0]);
    const std::string chainkey = olm_stream_chain_key(stream, chain);
    for (int32_t block : blocklist) {
      if (a.has_block && block != a.block) continue;
      // A fresh list for each block: the keys asked for, or, if there are none, the block's own
      // keys, which must not carry over to the next block.
      std::vector<std::string> keys = a.keys;
      if (keys.empty() && !olm_header_keys(stream, block, chain, keys, &errval, &status))
        return olmdump_failed(a.file.c_str(), errval);
      // Set before the keys are looked up, so a selected block that has none of the requested keys
      // still prints its heading and counts as found.
      found = true;
      std::printf("chain = %s (%d)\n  block = %d\n", chainkey.c_str(), chain, block);
      for (const std::string& key : keys) {
        const char* value = nullptr;
        if (olm_read_header_string(stream, block, chain, key.c_str(), &value, &errval, &status) &&
            value)
          std::printf("   %s = %s\n", key.c_str(), value);
      }
    }
  }
  // Finding no block is an error only when -c or -b asked for one; otherwise a file without blocks
  // lists just its name and succeeds.
  if ((a.has_chain || a.has_block) && !found)
    return olmdump_failed(a.file.c_str(), CouldNotFindHeader);
  return OLMDUMP_EXIT_OK;
}

// A listing in one of the library's formats.
int olmdump_format(int stream, const OlmDumpArgs& a) {
  // Holds pointers into the strings of a.keys, closed by a null pointer, so a.keys must not change
  // before olm_dump has returned.
  std::vector<const char*> keywords;
  for (const std::string& k : a.keys) keywords.push_back(k.c_str());
  keywords.push_back(nullptr);
  // olm_dump gets chain and block as text. Both strings are named locals because the arrays below
  // keep only their c_str() pointers.
  const std::string chainkey = a.has_chain ? olm_stream_chain_key(stream, a.chain) : std::string();
  const std::string blockkey = std::to_string(a.block);
  const char* const chains[] = {chainkey.c_str(), nullptr};
  const char* const blocks[] = {blockkey.c_str(), nullptr};
  const int format = a.format < 0 ? 0 : a.format;
  if (!olm_dump(stdout, stream, format, a.has_chain ? chains : nullptr,
                a.has_block ? blocks : nullptr, a.keys.empty() ? nullptr : keywords.data()))
    return olmdump_failed(a.file.c_str(), InvalidStream);
  return OLMDUMP_EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  OlmDumpArgs a;
  const int parsed = olmdump_args(argc, argv, a);
  // Help and usage errors end here, before a file is opened.
  if (parsed >= 0) return parsed;
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(a.file.c_str(), "read", &errval, &status);
  if (stream < 0 || status != status_success) return olmdump_failed(a.file.c_str(), errval);
  int code = OLMDUMP_EXIT_OK;
  if (a.data)
    code = olmdump_data(stream, a);
  else if (a.format < 0)
    code = olmdump_keys(stream, a);
  else
    code = olmdump_format(stream, a);
  // The three listing functions return their code instead of exiting, so the stream is closed here
  // after a failure too.
  olm_close_data_file(stream, &errval, &status);
  return code;
}
