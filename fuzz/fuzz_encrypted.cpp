// The archive target with a password: the traditional cipher's header and
// check byte, the AES extra field, salt, verifier and code, and encrypted
// streams cut short, all reached from any bytes. The seeds are small archives
// that peers encrypted with this password.
#define QUORVEL_FUZZ_PASSWORD "PW"
#include "fuzz_archive.cpp"
