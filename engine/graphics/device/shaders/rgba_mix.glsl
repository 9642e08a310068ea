#version 120
// Mixes the texture's channels: each output channel is the texel weighted by one of the
// registers c0 (red) to c3 (alpha).
uniform sampler2D texture0;
uniform vec4 c[32];
void main() {
    vec4 texel = texture2D(texture0, gl_TexCoord[0].xy);
    gl_FragColor = vec4(dot(texel, c[0]), dot(texel, c[1]), dot(texel, c[2]), dot(texel, c[3]));
}
