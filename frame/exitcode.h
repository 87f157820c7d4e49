#pragma once
// The exit codes of an unattended run (--silent), one per kind of failure, so a
// deployment script can act on them. A run with a window keeps ending with 0.
// The values are published (README): never renumber, only add.

enum class ExitCode : int {
    Success = 0,
    BadArguments = 2,          // unknown option, missing version, log file not writable
    AnotherInstance = 10,      // another program of the suite is running
    PackageDamaged = 11,       // profile or package unusable
    AlreadyInstalled = 12,     // an installation is recorded and --yes was not given
    EditionConflict = 13,      // a partner package over the standard edition
    ExtractionFailed = 14,     // files.zip could not be unpacked
    RecordNotWritable = 15,    // the installation record could not be stored
    ServerUnreachable = 16,    // the update server's file list did not arrive
    Rejected = 17,             // the file list or a file was refused
    SwitchOverFailed = 18,     // the new client could not be renamed or re-iconed
    NotInstalled = 19,         // no usable recorded installation
    BrandingFailed = 20,       // installer: the client could not be renamed or re-iconed
    RemovalIncomplete = 21,    // uninstaller: something could not be removed
};

inline int exitStatus(ExitCode code)
{
    return static_cast<int>(code);
}
