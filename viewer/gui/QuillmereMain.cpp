// The program's entry: the toolkit creates the application object and runs it.
#include "viewer/gui/wxVeltraneFrmApp.h"

wxIMPLEMENT_APP(wxVeltraneFrmApp);
