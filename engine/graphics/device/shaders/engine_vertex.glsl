#version 120
// The engine's vertex shader: the view (c6-c9) and projection (c2-c5) matrices, kept
// transposed in the registers, place the vertex; colour and texture coordinates pass on.
uniform vec4 c[256];
void main() {
    vec4 view = gl_Vertex * mat4(c[6], c[7], c[8], c[9]);
    gl_Position = view * mat4(c[2], c[3], c[4], c[5]);
    gl_FrontColor = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
