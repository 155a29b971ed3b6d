#include "codec/bzip2_ahead.h"
