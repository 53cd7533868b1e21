#include "import_body.h"

int main(int argc, char** argv)
{
    return runTool(ToolInfo{"skyload", "skyload - v1.01\n", ToolMode::ReadWrite, importBody,
                            "Writes the black pixels of the bitmap into the XY file, in place, as\n"
                            "the planets' new positions; keep a copy of the XY file.\n"
                            "Reads a raw PBM (P4), a BMP or a PNG, whatever the bitmap's name.\n"
                            "--undo puts back the planet list that the last import replaced; a\n"
                            "second --undo redoes that import.\n"
                            "The manual: man skyload (on Windows: README.txt, from the zip).\n",
                            "--undo <filename.xy>\n", undoBody},
                   argc, argv);
}
