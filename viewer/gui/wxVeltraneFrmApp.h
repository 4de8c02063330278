#pragma once
// The application object: finds the help book, builds and shows the main window.

#include <wx/app.h>
#include <wx/intl.h>

class wxVeltraneFrmApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    // Never given a language or catalogue, so every text shows as written.
    wxLocale m_locale;
};

wxDECLARE_APP(wxVeltraneFrmApp);
