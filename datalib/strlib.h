// strlib: small text helpers shared by the data-file library and the program
// (case-insensitive prefix comparison, bounded concatenation, trimming, splitting).
#pragma once

#include <cstddef>
#include <memory>

// White space: blank, TAB, CR, LF, FF and VT. Line end: CR and LF. The zero
// character is neither. An absent (null) text counts as the empty text unless
// a function says otherwise. Functions that write into a caller's buffer of
// `buflen` bytes write at most `buflen` - 1 characters and a terminator; they
// return nothing (null) and write nothing for an absent buffer or `buflen` 0.

// Compares the first n characters of s1 and s2 (fewer when a text is shorter)
// after lower-casing both, like strncmp: negative, 0 or positive.
int strlib_ncasecmp(const char* s1, const char* s2, size_t n);

// Writes a followed by b into buffer, cut to buflen - 1 characters, and returns
// buffer. `a` may be `buffer` itself (then b is appended); a or b may also lie
// elsewhere inside buffer.
char* strlib_concat(char* buffer, size_t buflen, const char* a, const char* b);
// As strlib_concat, with at most n characters of b.
char* strlib_nconcat(char* buffer, size_t buflen, const char* a, const char* b, size_t n);

// 0 when s is exactly ".", "-" or "..." (the words that skip a parameter),
// 1 otherwise (also for an absent text).
int strlib_is_no_skip(const char* s);
// 1 when c is a white space character, 0 otherwise.
int strlib_is_white(char c);
// 1 when c is a line end character (CR, LF), 0 otherwise.
int strlib_is_crlf(char c);
// 1 for an absent text or one made of white space only, 0 otherwise.
int strlib_is_empty(const char* s);
// Length of the leading run of characters of s that occur in accept.
size_t strlib_spn(const char* s, const char* accept);

// In-place editors; each returns s (null for an absent s).
// Cuts s at its first "#".
char* strlib_uncomment(char* s);
// Removes leading and trailing white space; the text is moved to the start.
char* strlib_trim(char* s);
// Removes leading and trailing line end characters; the text is moved to the start.
char* strlib_trimcrlf(char* s);
// Replaces every run of white space (leading and trailing runs included) by one blank.
char* strlib_collapse(char* s);
// Converts to upper or lower case.
char* strlib_toupper(char* s);
char* strlib_tolower(char* s);

// Splits s in place at white space into at most sc - 1 words: each stored word
// is terminated in place, its pointer stored in sv[0..], followed by a null
// entry. Returns the number of words stored (0 and nothing stored for sc < 1
// or an absent sv; an absent s stores only the null entry).
int strlib_split(char** sv, int sc, char* s);

// Field parno of s (1 = up to the first separator, 2 = between the first and
// the second, ...) into buffer, cut to buflen - 1 characters. Returns buffer,
// or null when parno < 1 or s has fewer fields (nothing is written then).
// The empty text has one (empty) field.
char* strlib_param(char* buffer, size_t buflen, const char* s, char separator, int parno);

// Next token of s delimited by characters of sep: leading separators are
// skipped and the separator after the token is replaced by a zero character.
// With an absent s the scan continues from *lasts. Returns the token, or null
// when no token is left (or lasts is absent).
char* strlib_tok_r(char* s, const char* sep, char** lasts);
// As strlib_tok_r with the continuation kept in one process-wide variable.
char* strlib_tok(char* s, const char* sep);
// Forgets strlib_tok's continuation (a later call with an absent s finds no
// token), its state at start. For tests.
void strlib_reset();

// A new copy of s (the empty text for an absent s), owned by the caller.
std::unique_ptr<char[]> strlib_newstr(const char* s);

// "strlib : V<version> <date>".
const char* strlib_version();
