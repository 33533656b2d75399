// A pause that a request to end cuts short: a process that has finished
// its work and waits out a pause before it exits ends the wait when SIGTERM
// arrives (a web server sends it to a program whose response is complete),
// and goes on with its closing steps instead of being killed in the middle
// of them or lingering until the pause is over.
#pragma once

// Sleeps for ms milliseconds. While SIGTERM is blocked, a SIGTERM that is
// pending or arrives ends the sleep at once and is taken (it no longer
// ends the process); true then. Otherwise a plain sleep; false.
bool term_pause(int ms);
