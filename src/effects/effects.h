// The four effects of the show, in the order they run. Each is one operation that owns its
// buffers and returns when its last part is over: at its point of the music clock, or early
// when a key ends its last part.
#pragma once

void ShadedTunnel();   // shaded tunnel over a cloud texture
void VoxelLandscape(); // voxel landscape flown over a height map
void TunnelAndThing(); // textured tunnel, then the wobbling object
void PictureWarp();    // rippling picture in the 256x256 mode
