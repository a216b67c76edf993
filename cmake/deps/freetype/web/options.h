/* FreeType's options for the web build: its own, less compressed fonts. The intro's font is a
   plain TrueType file, so no WOFF tables to inflate and no zlib in the page. */
#include <freetype/config/ftoption.h>
#undef FT_CONFIG_OPTION_USE_ZLIB
