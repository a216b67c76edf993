/* The FreeType modules of the web build: the intro's text is TrueType outlines, hinted by the
   font's own instructions, drawn with anti-aliasing. The TrueType driver, the SFNT tables it reads,
   and the smooth rasterizer; no other font format, no auto-hinter, no compressed fonts. */
FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )
FT_USE_MODULE( FT_Module_Class, sfnt_module_class )
FT_USE_MODULE( FT_Renderer_Class, ft_smooth_renderer_class )
