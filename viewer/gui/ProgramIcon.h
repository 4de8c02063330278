#pragma once
// The program's own picture for the about box: a neuron in the component colours
// (a blue soma, green dendrites, a red axon) on black, as the 3-D view shows one.

#include <wx/icon.h>

// Side of the square icon in pixels.
constexpr int programIconSize = 64;

// Draws it; needs the toolkit started.
wxIcon programIcon();
