/*
 * The FreeType modules of the web build (platforms/web/deps.sh), in place of
 * FreeType's own list of every module it has: the TrueType driver with the
 * SFNT tables it reads, and the anti-aliasing renderer. That is all SDL2_ttf
 * needs for a hinted TrueType font drawn blended; the other font formats,
 * the auto-hinter and the other renderers stay out of the page.
 */
FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )
FT_USE_MODULE( FT_Module_Class, sfnt_module_class )
FT_USE_MODULE( FT_Renderer_Class, ft_smooth_renderer_class )
