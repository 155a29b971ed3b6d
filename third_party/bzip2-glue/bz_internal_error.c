/* libbzip2 built without stdio (BZ_NO_STDIO) asks its user for this: it is
   called only when the library finds its own state impossible (a failed
   internal assertion, never merely bad input), so there is nothing sound to
   go on with. */
#include <stdlib.h>

void bz_internal_error(int errcode);

void bz_internal_error(int errcode) {
  (void)errcode;
  abort();
}
