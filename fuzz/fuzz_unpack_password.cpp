// The unpack target with a password from the input, of any bytes (text
// beyond ASCII tried in the old code pages, more than 64 bytes hashed into
// the key), and two to four workers, so that large files are shared out and
// the workers decrypt; the status totals are checked too. The seeds are
// archives that peers encrypted, each behind its password.
#define QUORVEL_FUZZ_PASSWORD_INPUT
#include "fuzz_unpack.cpp"
