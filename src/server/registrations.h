// Every registration of the program, made once at start-up from the top
// layer: the hooks through which a lower layer reaches a higher one, the
// handlers of the option text's lists, the releases of what layers hang off
// the configuration record, and the readers of the profile's sections. main
// registers everything; the tests reset the registries before each test,
// register the hooks again and register the section readers they use.
#pragma once

// Everything a run needs except the section readers.
void register_program_hooks();
// The readers of the sections lsu, lfi, lf, lpf, dfi and crg; until they
// are registered, a stand-in keeps each section's text verbatim.
void register_section_readers();
// Both: the program's whole start-up registration.
void register_everything();
// Empties every registry, as before any registration.
void reset_registrations();
