#include "viewer/gui/ProgramIcon.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

wxIcon programIcon()
{
    // Drawn rather than loaded, so the about box never depends on an icon theme or a
    // file beside the program (GTK shows a missing-image sign for an about box without one).
    const int s = programIconSize;
    wxBitmap bitmap(s, s, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        dc.SetPen(wxPen(wxColour(0, 255, 0), 3));
        dc.DrawLine(s / 2, s / 2, s / 2, s / 4);
        dc.DrawLine(s / 2, s / 4, s / 5, s / 16);
        dc.DrawLine(s / 2, s / 4, s * 4 / 5, s / 16);
        dc.SetPen(wxPen(wxColour(255, 0, 0), 3));
        dc.DrawLine(s / 2, s / 2, s / 2, s * 15 / 16);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(0, 0, 255)));
        dc.DrawCircle(s / 2, s / 2, s / 7);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}
