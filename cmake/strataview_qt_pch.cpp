// Compiled only to build the shared precompiled Qt header (cmake/StrataViewBuild.cmake).
