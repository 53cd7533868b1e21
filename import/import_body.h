// The body of skyload: read the bitmap, find its stars and place the planets.
#pragma once

#include "tool_frame.h"

// Reads the bitmap, finds its stars, places the planets into a copy of the list and
// writes it into the XY file as one transaction; then the summary, and, where the map
// held the wrong number of stars or pixels neither black nor white, how to undo it.
ToolStatus importBody(OpenedXyFile& xy, const PlanetList& planets, const MapGeometry& geometry,
                      const ToolArguments& arguments);

// `skyload --undo XY`: puts back the planet list that the last import (or undo) replaced.
ToolStatus undoBody(OpenedXyFile& xy, const PlanetList& planets, const MapGeometry& geometry,
                    const ToolArguments& arguments);
