// The calls graphics makes into the subsystems built on it, where its own sequences reach
// them: the graphics start makes the default font and the end ends the font system, the
// device's release frees the models' buffers, a graph restore reloads the model textures, a
// graph drawn plays its movie on and a graph released takes its movie with it. Declared here
// so that no include runs up a layer; each is defined, and documented, by the subsystem named
// beside it, whose own header includes this one.
#pragma once

// engine/font/font.h
int ResetFontSystem();
int EndFontSystem();

// engine/scene3d/model_system.h
int ReloadModelTextures();
int ReleaseAllModelBuffers();

// engine/movie/movie.h
int AdvanceMovieFrame(int handle);
int DeleteMovieHandle(int handle);
