/* A stand-in helper linked with a shared library that is not where the dynamic loader
   looks: it never starts, and the loader ends it with status 127. */
int quillmereAbsentLibraryValue(void);

int main(void)
{
    return quillmereAbsentLibraryValue();
}
