/* Stand-in for zlib's private zutil.h, which the infback9 sources include.
 * The table builder (inftree9.c) needs only FAR. The whole reference decoder
 * (infback9.c, built for the tests alone with INFBACK9_REFERENCE) also needs
 * the system's zlib.h for its types and the few helpers below; it calls no
 * zlib function, so nothing links against zlib. */
#ifndef QUORVEL_INFBACK9_ZUTIL_H
#define QUORVEL_INFBACK9_ZUTIL_H

#ifdef INFBACK9_REFERENCE
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#define local static
#define zmemcpy memcpy
#define ZALLOC(strm, items, size) (*((strm)->zalloc))((strm)->opaque, (items), (size))
#define ZFREE(strm, addr) (*((strm)->zfree))((strm)->opaque, (voidpf)(addr))
#define Tracev(x)
#define Tracevv(x)

static voidpf zcalloc(voidpf opaque, unsigned items, unsigned size) {
    (void)opaque;
    return calloc(items, size);
}
static void zcfree(voidpf opaque, voidpf ptr) {
    (void)opaque;
    free(ptr);
}
#else
#define FAR
#endif

#endif
