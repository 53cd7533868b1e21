/*
 * Starts skyload through runTool, which handles the arguments and the XY file, with importBody as
 * the read-write body and undoBody for --undo.
 */
#include "import_body.h"

int main(int argc, char** argv)
{
    return runTool(ToolInfo{"skyload", "skyload - v1.01\n", ToolMode::ReadWrite, importBody,
                            "Writes the positions of the black pixels of the bitmap (P4, BMP or "
                            "PNG) into the XY file, in place, as the planets' new positions. The "
                            "manual: man skyload, or README.txt in the Windows zip.\n",
                            undoBody},
                   argc, argv);
}
