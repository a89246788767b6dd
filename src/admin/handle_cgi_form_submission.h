// The submitted form of a web request: its "cgionly_" buttons and fields
// become internal option statements and the pages they ask for. It comes
// with the administrative interface; until then dispatching a form raises
// "not available in this build".
#pragma once

struct thread_struct;

void dispatch_form_submission(thread_struct* ctx);
