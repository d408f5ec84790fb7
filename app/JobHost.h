#pragma once
// The drive object as the jobs see it: the few things a job may ask of the object that
// started it. The jobs include this and never the drive object, so that the includes run
// one way: forms -> drive object -> jobs -> library. The drive object hands itself to its
// jobs through this interface; tests may hand them a stand-in.
//
// A job calls these on its own thread while the GUI thread waits in a modal dialog: the
// drive object is used by one thread at a time, and no call here takes a lock.
class QString;

class JobHost {
public:
    // The pass phrase check's results.
    enum AuthResult {
        AuthAccepted = 0,  // channel and sensor connection open
        AuthRefused = 1,   // the drive answered and refused the pass phrase
        AuthFatal = 2,     // the drive did not answer, or the sensor connection failed
    };

    // What became of a new pass phrase sent to the drive.
    enum PassPhraseChange {
        PassPhraseChanged,         // the drive took it
        PassPhraseUnchanged,       // it failed before the drive could take it: the old one holds
        PassPhraseMayHaveChanged,  // it failed once the drive may have taken it: either may hold
    };

    virtual ~JobHost() = default;

    // Opens the channel with the pass phrase and the sensor connection: an AuthResult.
    virtual int authenticate(const QString& passPhrase) = 0;
    // Reads the users from the sensor, on the job's thread. False when the record list
    // could not be read or a template without a record could not be deleted: the job
    // reports that, and its receiver takes the fatal path on the GUI thread.
    virtual bool loadUsers() = 0;
    // Sends the pass phrase to the drive as its new one, in the drive's own 8-bit form
    // (the one conversion the program makes, which belongs to the drive object).
    virtual PassPhraseChange changePassPhrase(const QString& passPhrase) = 0;
};
