// The exit status of a run, and the mode in which each tool holds the XY file.
#pragma once

// The process exit status.
enum class ToolStatus : int {
    Ok = 0,       // the run completed
    Failure = 1,  // too few arguments; the XY file locked by another program, or with a
                  // journal that cannot be applied or trusted; an undo refused; or the
                  // body failed (its file, or a rejected bitmap)
    CantOpen = 2, // the XY file cannot be opened
    CantRead = 3, // the XY file's content cannot be read (no message)
    Unusable = 4, // the XY file is not one these tools can use
    // The run's own work was done (the bitmap written, the XY file rewritten), but its
    // messages could not be written to standard output.
    MessagesLost = 5,
};

enum class ToolMode {
    ReadOnly,  // the export only reads the XY file
    ReadWrite, // the import rewrites planet records in it
};
