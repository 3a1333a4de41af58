// filename: takes user-given file names apart (environment references, home
// directories, number patterns, comma-separated parameters) and builds paths.
#pragma once

#include <cstddef>
#include <cstdint>

// A file-name text is a name part, optionally followed by "," and parameter
// fields separated by ",". Commas count only after the last "]" of the text,
// so a header-key reference such as "[Title,1]" does not split it. Field 0 is
// the name part. A run of "%" in the name stands for a file number.
//
// Every function that writes into a caller's buffer of `buflen` bytes (the
// terminator included) writes at most `buflen` - 1 characters and terminates
// them, and returns `buffer`. It returns null ("no result") and leaves the
// buffer unchanged for an absent buffer or input, `buflen` 0, or the failures
// it names below. Intermediate texts are held in working buffers of
// FILENAME_WORKLEN bytes: longer texts are cut to FILENAME_WORKLEN - 1.

constexpr size_t FILENAME_WORKLEN = 4096;

// Field parno of pattern (0 the name part; -1 everything after the first
// comma, all parameters as one text). No result for parno < -1 or a field
// that does not exist; an existing empty field gives the empty text.
char* filename_parameter(char* buffer, size_t buflen, const char* pattern, int parno);

// Copy of filepattern with environment references replaced: "$NAME" and
// "${NAME}" by the variable's value ("$" followed by an empty name stays "$"),
// "{text}" by its text, a leading "~" or "~user" by the home directory of the
// current or the named user. No result for an unset variable, an unknown user
// or one without home directory, or unmatched braces.
char* env_subst(char* buffer, size_t buflen, const char* filepattern);

// Reads one name at *pps (the text after "$" or "~", or a "{...}" group whose
// outer braces are dropped and nested braces kept) into buffer and advances
// *pps past it. A plain name runs up to the next "/" or "$" or the end; a "/"
// or "$" inside braces leaves them unmatched. No result (and *pps unchanged)
// for unmatched braces or absent pps or *pps.
char* env_extract(char* buffer, size_t buflen, const char** pps);

// env_subst, then field 0, then every "\" turned into "/". No result when
// env_subst gives none.
char* filename_unix(char* buffer, size_t buflen, const char* pattern);
// Of filename_unix: everything up to and including the last "/"; "./" when
// there is no "/". No result when filename_unix gives none.
char* filename_path(char* buffer, size_t buflen, const char* pattern);
// Of filename_unix: everything after the last "/". No result when
// filename_unix gives none.
char* filename_name(char* buffer, size_t buflen, const char* pattern);
// Of field 0 of pattern (no environment substitution): everything before the
// last "."; the whole field when it has no ".".
char* filename_body(char* buffer, size_t buflen, const char* pattern);
// Of field 0 of pattern: everything from the last "." on, the "." included;
// the empty text when there is no ".".
char* filename_extension(char* buffer, size_t buflen, const char* pattern);
// filename_body of filename_name: the name without directory and extension.
// No result when filename_unix gives none.
char* filename_base(char* buffer, size_t buflen, const char* pattern);
// Absolute name of filename_unix(pattern): its directory resolved through the
// working directory (symbolic links resolved), joined with "/" and the file
// name; "/dev/null" stays as it is. No result when filename_unix gives none or
// the directory cannot be entered or its absolute name not read. The working
// directory is changed for the lookup and changed back.
char* filename_full(char* buffer, size_t buflen, const char* pattern);
// filename_unix of path, "./" when that is empty, with a "/" appended when it
// does not end with one. No result when filename_unix gives none.
char* filename_terminate_path(char* buffer, size_t buflen, const char* path);

// 1 if filename contains "/", else 0 (also for an absent text).
int filename_has_path(const char* filename);
// 1 if filename contains "%", else 0 (also for an absent text).
int filename_has_pattern(const char* filename);

// Copy of pattern (at most FILENAME_WORKLEN - 1 characters) with number filled
// into its "%" positions: the decimal digits of |number| from the last "%"
// towards the first, one digit per "%", remaining "%" get "0", digits that
// find no "%" are dropped; for a negative number the first "%" then becomes
// "-". "frame%%%%.olm" with 12 gives "frame0012.olm". A text without "%" is
// copied unchanged. The number is filled in before the result is cut to the
// buffer, so a short buffer holds the start of the full result.
char* filename_pattern(char* buffer, size_t buflen, const char* pattern, int32_t number);

// 1 if the directory of filename_unix(filename) ("." without "/") has an entry
// with exactly that name, else 0 (also when the name cannot be expanded or the
// directory cannot be read).
int filename_exists(const char* filename);

// Compares the absolute names (filename_full) of both texts like strcmp:
// negative, 0 or positive. A name that cannot be made absolute counts as the
// empty text.
int filename_compare(const char* filename1, const char* filename2);

// "filename : V<version> <date>".
const char* filename_version();
