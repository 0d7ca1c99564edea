// fieldfix: cuts over-long first fields of the file database's records. No arguments; the
// database comes from "vorsa.cfg" in the current directory. See fieldfix/fixer.h.
#include <cstdio>
#include <cstdlib>

#include "engine/platform/console.h"
#include "fieldfix/fixer.h"

int main() {
  vorsa::host_console_begin();  // restored at exit and on the terminating signals
  int status = vorsa::fieldfix::run_fixer(stdout, stderr);
  std::exit(vorsa::fieldfix::finish(status, stdout, stderr));
}
