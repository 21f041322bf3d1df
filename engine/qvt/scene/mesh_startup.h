// The mesh system's start-up and shutdown, which the render module runs
// through its port: everything mesh loading, instances and mesh drawing need
// is made before the first mesh is locked and released after the last.
#pragma once

// The patch commands, the auxiliary draw materials, the parts table from
// "meshparts.rpg", the vertex-format table, the instance pools.
void MeshStartup();
// The auxiliary draw materials, then the patch-box registry and the parts
// table.
void MeshShutdown();
// Puts MeshStartup, MeshShutdown and MeshInstanceFreePools into the render
// port's mesh slots (the other slots stay as installed), installs the shader
// materials' per-frame update and gives them the mesh opacity and the name
// of the mesh loaded last.
void MeshInstallRenderPort();
