/*
 * Starts skydump by handing the shared tool runner its name, version banner, read-only mode, the
 * export body and its help text; the runner's result becomes the exit status.
 */
#include "export_body.h"

int main(int argc, char** argv)
{
    return runTool(ToolInfo{"skydump", "skydump - v1.01\n", ToolMode::ReadOnly, exportBody,
                            "Writes the planets of the XY file as the black pixels of a bitmap: a "
                            "raw PBM (P4), or a BMP or PNG for a name ending in .bmp or .png. The "
                            "manual: man skydump, or README.txt in the Windows zip.\n",
                            nullptr},
                   argc, argv);
}
