// The two entry points of a module that LoadableModule loads: the interface
// version it was built for and its one object, alive until the process ends.
#pragma once

#include <QtGlobal>

#define TAVOL_MODULE_ENTRY(Interface, Implementation, version)                 \
  extern "C" {                                                                 \
  Q_DECL_EXPORT int tavol_module_version() { return (version); }               \
  Q_DECL_EXPORT void* tavol_module_object() {                                  \
    static Implementation object;                                              \
    return static_cast<Interface*>(&object);                                   \
  }                                                                            \
  }
