/* The library that the stand-in helper needs_absent_library is linked with, built
   where the dynamic loader never looks. */
int quillmereAbsentLibraryValue(void)
{
    return 0;
}
