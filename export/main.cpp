#include "export_body.h"

int main(int argc, char** argv)
{
    return runTool(ToolInfo{"skydump", "skydump - v1.01\n", ToolMode::ReadOnly, exportBody,
                            "Writes the planets of the XY file, the game's universe file, as the\n"
                            "black pixels of a black-and-white bitmap, which any bitmap editor\n"
                            "can change; skyload reads it back.\n"
                            "Writes a raw PBM (P4), or a BMP or a PNG when the bitmap's name ends\n"
                            "in .bmp or .png.\n"
                            "The manual: man skydump (on Windows: README.txt, from the zip).\n",
                            "", nullptr},
                   argc, argv);
}
