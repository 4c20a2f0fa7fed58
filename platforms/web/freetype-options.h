/*
 * FreeType's build options for the web build (platforms/web/deps.sh), through
 * FreeType's own hook, FT_CONFIG_OPTIONS_H: its standard options, less what a
 * hinted TrueType font drawn blended by SDL2_ttf never uses. Each one left
 * out is code a visitor's browser would otherwise load.
 */
#include <freetype/config/ftoption.h>

/* Compressed and Mac-packaged fonts: the page hands the program a plain .ttf. */
#undef FT_CONFIG_OPTION_USE_LZW
#undef FT_CONFIG_OPTION_USE_ZLIB
#undef FT_CONFIG_OPTION_MAC_FONTS
#undef FT_CONFIG_OPTION_GUESSING_EMBEDDED_RFORK

/* Glyph names: SDL2_ttf looks glyphs up by character code alone. */
#undef FT_CONFIG_OPTION_POSTSCRIPT_NAMES
#undef FT_CONFIG_OPTION_ADOBE_GLYPH_LIST
#undef TT_CONFIG_OPTION_POSTSCRIPT_NAMES

/* Glyphs that are not outlines (SVG, embedded bitmaps, colour layers), BDF
 * properties and variable fonts: DejaVu Sans has none of them. */
#undef FT_CONFIG_OPTION_SVG
#undef TT_CONFIG_OPTION_EMBEDDED_BITMAPS
#undef TT_CONFIG_OPTION_COLOR_LAYERS
#undef TT_SUPPORT_COLRV1
#undef TT_CONFIG_OPTION_BDF
#undef TT_CONFIG_OPTION_GX_VAR_SUPPORT

/* Character maps: a Unicode font's are formats 4 (Basic Multilingual Plane)
 * and 12 (all of Unicode); the others are for legacy and CJK encodings. */
#undef TT_CONFIG_CMAP_FORMAT_0
#undef TT_CONFIG_CMAP_FORMAT_2
#undef TT_CONFIG_CMAP_FORMAT_6
#undef TT_CONFIG_CMAP_FORMAT_8
#undef TT_CONFIG_CMAP_FORMAT_10
#undef TT_CONFIG_CMAP_FORMAT_13
#undef TT_CONFIG_CMAP_FORMAT_14
