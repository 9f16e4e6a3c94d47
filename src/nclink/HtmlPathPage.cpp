// The fixed texts of the path page, its listing markup and its writer. The
// head holds the styles, the matrix type and the set-up of the viewer; the
// tail the drawing, the controls and the body up to the code pane.
#include "nclink/HtmlPathPage.h"

#include <cstdio>
#include <memory>

namespace KwKesto {

// Assembles a self-contained HTML page from fixed strings and three texts from the caller.
// htmlPathPageWrite first has htmlListingAppend turn the program text into numbered elements, then
// writes the fixed strings with the caller's data between them. In the browser, start runs once
// the body has loaded, so it can call functions that the tail defines after the data arrays. From
// then on drawScene runs every 15 ms and draws a growing part of the path. It finds the listing
// line through lineinfo, so the numbers there must be those that htmlListingAppend counts.
const std::string_view htmlPageHead = R"page(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>ZEL Interpreter</title>
<style type="text/css">
html, body { margin: 0; padding: 0; border: 0; overflow: hidden; background-color: #FFFFFF; }
#glcanvas { position: absolute; left: 0px; top: 0px; display: block; }
#control { position: absolute; left: 0px; height: 40px; box-sizing: border-box; padding: 8px; font-family: sans-serif; font-size: 14px; white-space: nowrap; overflow: hidden; }
#logo { position: absolute; right: 0px; top: 0px; width: 30%; height: 60px; overflow: hidden; }
#zelcode { position: absolute; right: 0px; top: 60px; width: 30%; overflow: scroll; background-color: #E5E9EC; color: #000000; }
.zelline { font-family: monospace; font-size: 14px; white-space: nowrap; }
.zellinehl { font-family: monospace; font-size: 14px; white-space: nowrap; background-color: #94A2AC; }
</style>
<script type="text/javascript">
"use strict";

// 4 x 4 matrices: e holds the elements row by row; flatten gives them
// column by column, as WebGL takes them.
function Mat4(e) {
	this.e = e ? e.slice() : [1, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  0, 0, 0, 1];
}
Mat4.identity = function () { return new Mat4(); };
Mat4.translation = function (x, y, z) {
	return new Mat4([1, 0, 0, x,  0, 1, 0, y,  0, 0, 1, z,  0, 0, 0, 1]);
};
// Rotation by angle (radians) about the axis (x, y, z).
Mat4.rotation = function (angle, x, y, z) {
	var l = Math.sqrt(x * x + y * y + z * z);
	if (l === 0)
		return new Mat4();
	x /= l; y /= l; z /= l;
	var c = Math.cos(angle), s = Math.sin(angle), t = 1 - c;
	return new Mat4([
		t * x * x + c,     t * x * y - s * z, t * x * z + s * y, 0,
		t * x * y + s * z, t * y * y + c,     t * y * z - s * x, 0,
		t * x * z - s * y, t * y * z + s * x, t * z * z + c,     0,
		0, 0, 0, 1]);
};
// Perspective projection; fovy is the vertical field of view in degrees.
Mat4.perspective = function (fovy, aspect, near, far) {
	var f = 1 / Math.tan(fovy * Math.PI / 360);
	return new Mat4([
		f / aspect, 0, 0, 0,
		0, f, 0, 0,
		0, 0, (far + near) / (near - far), 2 * far * near / (near - far),
		0, 0, -1, 0]);
};
Mat4.prototype.multiply = function (m) {
	var a = this.e, b = m.e, r = new Array(16);
	for (var i = 0; i < 4; ++i)
		for (var j = 0; j < 4; ++j) {
			var sum = 0;
			for (var k = 0; k < 4; ++k)
				sum += a[i * 4 + k] * b[k * 4 + j];
			r[i * 4 + j] = sum;
		}
	return new Mat4(r);
};
Mat4.prototype.flatten = function () {
	var a = this.e, r = new Float32Array(16);
	for (var i = 0; i < 4; ++i)
		for (var j = 0; j < 4; ++j)
			r[j * 4 + i] = a[i * 4 + j];
	return r;
};

var gl = null;
var shader = null;
var vertexCount = 0;
var view = {
	distance: 50,          // camera distance from the centre
	center: [0, 0, 0],     // the point the camera looks at
	rotation: new Mat4(),  // orientation of the path
	animate: false,        // turn about y on every redraw
	startTime: Date.now(), // start of the drawing
	count: 0,              // vertices drawn by the last redraw
	highlighted: null      // listing line highlighted now
};
var drag = null;
var vertices, lineinfo;

// Canvas 70 % wide above the control bar; logo and code pane at the right.
function layout() {
	var width = window.innerWidth, height = window.innerHeight;
	var canvas = document.getElementById("glcanvas");
	canvas.width = Math.max(1, Math.floor(width * 0.7));
	canvas.height = Math.max(1, height - 40);
	var control = document.getElementById("control");
	control.style.top = canvas.height + "px";
	control.style.width = canvas.width + "px";
	document.getElementById("zelcode").style.height = Math.max(0, height - 60) + "px";
}

function compileShader(type, text) {
	var s = gl.createShader(type);
	gl.shaderSource(s, text);
	gl.compileShader(s);
	if (!gl.getShaderParameter(s, gl.COMPILE_STATUS))
		throw new Error("shader: " + gl.getShaderInfoLog(s));
	return s;
}

// Positions through the model-view and the projection matrix, one colour
// per vertex.
function initShaders() {
	var vs = compileShader(gl.VERTEX_SHADER,
		"attribute vec3 aVertexPosition;\n" +
		"attribute vec4 aVertexColor;\n" +
		"uniform mat4 uMVMatrix;\n" +
		"uniform mat4 uPMatrix;\n" +
		"varying lowp vec4 vColor;\n" +
		"void main(void) {\n" +
		"  gl_Position = uPMatrix * uMVMatrix * vec4(aVertexPosition, 1.0);\n" +
		"  vColor = aVertexColor;\n" +
		"}\n");
	var fs = compileShader(gl.FRAGMENT_SHADER,
		"varying lowp vec4 vColor;\n" +
		"void main(void) {\n" +
		"  gl_FragColor = vColor;\n" +
		"}\n");
	var p = gl.createProgram();
	gl.attachShader(p, vs);
	gl.attachShader(p, fs);
	gl.linkProgram(p);
	if (!gl.getProgramParameter(p, gl.LINK_STATUS))
		throw new Error("shader program: " + gl.getProgramInfoLog(p));
	gl.useProgram(p);
	shader = {
		position: gl.getAttribLocation(p, "aVertexPosition"),
		color: gl.getAttribLocation(p, "aVertexColor"),
		mv: gl.getUniformLocation(p, "uMVMatrix"),
		projection: gl.getUniformLocation(p, "uPMatrix")
	};
	gl.enableVertexAttribArray(shader.position);
	gl.enableVertexAttribArray(shader.color);
}

function start() {
	layout();
	window.addEventListener("resize", layout);
	var canvas = document.getElementById("glcanvas");
	try {
		gl = canvas.getContext("webgl") || canvas.getContext("experimental-webgl");
	} catch (e) {
		gl = null;
	}
	if (!gl) {
		alert("WebGL is not available: the path can not be shown.");
		return;
	}
	initShaders();
	initBuffers();
	// Dragging turns the path: one radian per 100 pixels, vertical motion
	// about x, horizontal motion about y.
	canvas.addEventListener("mousedown", function (e) {
		drag = {x: e.clientX, y: e.clientY};
		e.preventDefault();
	});
	window.addEventListener("mouseup", function () { drag = null; });
	window.addEventListener("mousemove", function (e) {
		if (!drag)
			return;
		var dx = e.clientX - drag.x, dy = e.clientY - drag.y;
		drag = {x: e.clientX, y: e.clientY};
		view.rotation = Mat4.rotation(dy / 100, 1, 0, 0).multiply(Mat4.rotation(dx / 100, 0, 1, 0)).multiply(view.rotation);
	});
	canvas.addEventListener("wheel", function (e) {
		e.preventDefault();
		view.distance = e.deltaY > 0 ? view.distance * 1.2 : Math.max(0.01, view.distance / 1.2);
	}, {passive: false});
	// Arrow keys move the centre by 5 % of the distance, except while the
	// speed field is being edited.
	document.addEventListener("keydown", function (e) {
		if (e.target && e.target.id === "speed")
			return;
		var step = view.distance * 0.05;
		if (e.key === "ArrowLeft")
			view.center[0] -= step;
		else if (e.key === "ArrowRight")
			view.center[0] += step;
		else if (e.key === "ArrowUp")
			view.center[1] += step;
		else if (e.key === "ArrowDown")
			view.center[1] -= step;
		else
			return;
		e.preventDefault();
	});
	setInterval(drawScene, 15);
}

	vertices = [
)page";

// Inserted between the two data texts, so vertices must end where a closing bracket may follow.
// Both arrays are assigned to variables the head declares with var; in strict mode an undeclared
// name would stop the script here. Unlike the raw literals around it, this one has its escapes
// turned into real tabs and line breaks by the C++ compiler.
const std::string_view htmlPageSeparator = "\t]; /* VERTICES_END */\n\t\n\n\tlineinfo = [\n";

// drawScene takes the vertex count from the elapsed time: at 100 points/s, 2.5 s after the start,
// cnt is floor(250) + 1 = 251, and lineinfo[250] names the line to mark. A new speed applies to
// the whole elapsed time, so the drawn end jumps. At speed 0 cnt stays 1: no strip is drawn, but
// the first vertex's line is marked. Without vertices cnt is 0 and no line is marked. The sequence
// that ends this raw literal must not occur inside it.
const std::string_view htmlPageTail = R"page(	];

var vertexBuffer = null;
var colorBuffer = null;

// Every vertex black.
function initBuffers() {
	vertexCount = Math.floor(vertices.length / 3);
	vertexBuffer = gl.createBuffer();
	gl.bindBuffer(gl.ARRAY_BUFFER, vertexBuffer);
	gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(vertices.slice(0, vertexCount * 3)), gl.STATIC_DRAW);
	var colors = new Float32Array(vertexCount * 4);
	for (var i = 0; i < vertexCount; ++i)
		colors[i * 4 + 3] = 1;
	colorBuffer = gl.createBuffer();
	gl.bindBuffer(gl.ARRAY_BUFFER, colorBuffer);
	gl.bufferData(gl.ARRAY_BUFFER, colors, gl.STATIC_DRAW);
}

// Points per second from the speed field; 0 for anything else than a
// positive number.
function speed() {
	var v = parseFloat(document.getElementById("speed").value);
	return isFinite(v) && v > 0 ? v : 0;
}

// Marks the listing line of the last drawn vertex and keeps it in sight.
function highlight(line) {
	if (line === view.highlighted)
		return;
	var old = document.getElementById("zelline_" + view.highlighted);
	if (old)
		old.className = "zelline";
	view.highlighted = line;
	var now = document.getElementById("zelline_" + line);
	if (!now)
		return;
	now.className = "zellinehl";
	var pane = document.getElementById("zelcode");
	if (now.offsetTop < pane.scrollTop || now.offsetTop + now.offsetHeight > pane.scrollTop + pane.clientHeight)
		pane.scrollTop = now.offsetTop - pane.clientHeight / 2;
}

// Draws the first cnt vertices as one line strip: cnt grows with the time
// since the start at the speed of the field.
function drawScene() {
	var canvas = gl.canvas;
	gl.viewport(0, 0, canvas.width, canvas.height);
	gl.clearColor(1, 1, 1, 1);
	gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
	if (view.animate)
		view.rotation = Mat4.rotation(0.005, 0, 1, 0).multiply(view.rotation);
	var cnt = Math.floor((Date.now() - view.startTime) / 1000 * speed()) + 1;
	if (cnt > vertexCount)
		cnt = vertexCount;
	view.count = cnt;
	var projection = Mat4.perspective(45, canvas.width / canvas.height, 0.001, 10000);
	var modelView = Mat4.translation(0, 0, -view.distance).multiply(view.rotation)
		.multiply(Mat4.translation(-view.center[0], -view.center[1], -view.center[2]));
	gl.uniformMatrix4fv(shader.projection, false, projection.flatten());
	gl.uniformMatrix4fv(shader.mv, false, modelView.flatten());
	gl.bindBuffer(gl.ARRAY_BUFFER, vertexBuffer);
	gl.vertexAttribPointer(shader.position, 3, gl.FLOAT, false, 0, 0);
	gl.bindBuffer(gl.ARRAY_BUFFER, colorBuffer);
	gl.vertexAttribPointer(shader.color, 4, gl.FLOAT, false, 0, 0);
	if (cnt > 1)
		gl.drawArrays(gl.LINE_STRIP, 0, cnt);
	highlight(cnt > 0 ? lineinfo[cnt - 1] : null);
}

function viewRestart() { view.startTime = Date.now(); }
function viewXy() { view.rotation = new Mat4(); }
function viewYz() { view.rotation = new Mat4([0, 1, 0, 0,  0, 0, 1, 0,  1, 0, 0, 0,  0, 0, 0, 1]); }
function viewZx() { view.rotation = new Mat4([0, 0, 1, 0,  1, 0, 0, 0,  0, 1, 0, 0,  0, 0, 0, 1]); }
function viewCenter() { view.center = [0, 0, 0]; }
function viewAnimate() { view.animate = !view.animate; }
</script>
</head>
<body onload="start()">
<canvas id="glcanvas" width="1024" height="768"></canvas>
<div id="control">
speed <input id="speed" type="text" value="100" size="6"> points/s
<input id="restart" type="button" value="restart" onclick="viewRestart()">
<input id="xy" type="button" value="xy" onclick="viewXy()">
<input id="yz" type="button" value="yz" onclick="viewYz()">
<input id="zx" type="button" value="zx" onclick="viewZx()">
<input id="center" type="button" value="center" onclick="viewCenter()">
<input id="animate" type="button" value="animate" onclick="viewAnimate()">
</div>
<div id="logo"><svg xmlns="http://www.w3.org/2000/svg" width="100%" height="60" viewBox="0 0 300 60" preserveAspectRatio="xMinYMid meet">
<polyline points="12,48 24,12 36,36 48,20 60,48" fill="none" stroke="#40525E" stroke-width="4" stroke-linejoin="round"/>
<text x="76" y="40" font-family="sans-serif" font-size="26" font-weight="bold" fill="#40525E">ZEL Interpreter</text>
</svg></div>
<div id='zelcode'>)page";

// The one closing div here belongs to the code pane opened at the end of the tail; the listing has
// to close its own last line before it.
const std::string_view htmlPageEnd = "</div>\n</body>\n</html>\n";

namespace {

// Stops just before the line number. The class and the id prefix are also used by the page's
// highlight function, which looks up the id and swaps the class, so a change here must be made
// there and in the styles too.
constexpr const char zellineOpen[] = "<div class='zelline' id='zelline_";

} // namespace

// Works in one pass and appends to out without clearing it. Line numbers start at 0, and there is
// one element more than there are line feeds: "a\n" gives zelline_0 with the letter and an empty
// zelline_1, and an empty text still gives zelline_0.
void htmlListingAppend(std::string& out, std::string_view text) {
    // An estimate that saves reallocations, not a limit: a blank alone takes six bytes, and the
    // string grows further when needed. The 64 covers the markup of a single line, 42 bytes for an
    // empty text.
    out.reserve(out.size() + text.size() * 2 + 64);
    uint32_t line = 0;
    // Captures by reference, so each call advances the shared counter and writes straight into the
    // caller's string.
    auto lineOpen = [&] {
        out += zellineOpen;
        out += std::to_string(line++);
        out += "'>";
    };
    // The first line is opened before the loop because a line feed closes an element before it
    // opens the next.
    lineOpen();
    for (char ch : text) {
        // Plain char may be signed: byte 0xE4 would then be written as -28 instead of 228, which
        // is no valid reference.
        const unsigned char c = static_cast<unsigned char>(ch);
        // A line ending of carriage return and line feed therefore counts as one line; a lone
        // carriage return starts none.
        if (c == '\r')
            continue;
        if (c == '\t') {
            // A fixed width of four blanks, whatever the column; tab stops are not worked out.
            out += "&nbsp;&nbsp;&nbsp;&nbsp;";
        } else if (c == '\n') {
            // The added blank gives an empty line its height, since a div without content would
            // collapse.
            out += "&nbsp;</div>\n";
            lineOpen();
        } else if (c == ' ') {
            // Browsers merge runs of ordinary blanks into one, which would lose the indentation.
            out += "&nbsp;";
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else {
            // This covers the characters with a meaning in HTML: a less-than sign becomes &#60;,
            // so program text can not open a tag or close the pane.
            out += "&#";
            // The byte is promoted to int here, so its decimal value is written and not the
            // character.
            out += std::to_string(c);
            out += ';';
        }
    }
    // Closes the line still open after the last character, whether or not the text ended in a line
    // feed.
    out += "</div>";
}

// The vertices and lineinfo texts go into the script unchanged, so they must be valid JavaScript
// array elements: three numbers per vertex in the first, one line number per vertex in the second.
// An existing file is emptied on opening, so a later failure returns false and leaves an
// incomplete page behind.
bool htmlPathPageWrite(const std::string& path, std::string_view vertices, std::string_view lineinfo,
                       std::string_view listingText) {
    std::string listing;
    // Built before the file is opened, so running out of memory here leaves an existing file as it
    // was.
    htmlListingAppend(listing, listingText);
    // Binary mode keeps line feeds as they are on Windows. The deleter is not called for a null
    // pointer, so a failed open needs no closing.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file)
        return false;
    bool ok = true;
    // The list order is the file order. The listing is converted explicitly because all elements
    // must have one type for it to be deduced. After a short write ok stays false and the
    // remaining pieces are skipped; an empty piece passes, as 0 equals 0.
    for (std::string_view piece : {htmlPageHead, vertices, htmlPageSeparator, lineinfo, htmlPageTail,
                                   std::string_view(listing), htmlPageEnd})
        ok = ok && std::fwrite(piece.data(), 1, piece.size(), file.get()) == piece.size();
    // Closing flushes the buffer, so a full disk may show only here. The close stands first so
    // that it also happens after a failed write: release has taken the file from the pointer,
    // which no longer closes it.
    return std::fclose(file.release()) == 0 && ok;
}

} // namespace KwKesto
