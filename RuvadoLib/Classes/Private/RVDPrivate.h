#pragma once
// Classes/Private is ruvado_lib's own. Its folder is on the include path
// only of the targets that link ruvado_lib_private: the library itself and
// the tests and benchmarks of its internals. Everything else reaches the
// web shell through Classes/Public.
#if !__has_include(<RVDPrivate.h>)
#error "RuvadoLib/Classes/Private belongs to ruvado_lib: include RuvadoLib/Classes/Public instead"
#endif
