// The run page's 3D replay: the stand-in's replay.js (window.HEXAPOD_REPLAY,
// docs/reference-replay.md) drawn with three.js, with play, pause, speed, a time
// slider and a gait strip whose cursor follows the time. report.html#t=12.5
// opens the replay paused at 12.5 s. Loaded after three.min.js,
// OrbitControls.js and replay.js, all beside the page.
(function () {
  "use strict";
  const root = document.getElementById("replay");
  if (!root) return;
  const say = (text) => {
    const line = document.createElement("p");
    line.className = "note";
    line.textContent = text;
    root.replaceChildren(line);
  };
  const data = window.HEXAPOD_REPLAY;
  if (typeof THREE === "undefined" || typeof THREE.OrbitControls === "undefined") {
    say("Not shown: the replay needs three.min.js and OrbitControls.js beside the page");
    return;
  }
  if (!data || !Array.isArray(data.frames) || data.frames.length === 0) {
    say("Not shown: replay.js holds no replay");
    return;
  }

  // --- the replay's numbers -----------------------------------------------------
  const unit = data.unit;
  const frameS = data.frame_s;
  const nBodies = data.bodies.length;
  const frames = data.frames;
  const endT = frames[frames.length - 1][0] / 1000;
  const LEG_ROWS = ["l2", "l1", "l0", "r2", "r1", "r0"];  // the gait diagram's order, top down
  const legIndex = (leg) => data.legs.indexOf(leg);
  const frameAt = (t) => Math.max(0, Math.min(frames.length - 1, Math.round(t / frameS)));
  const bodyPose = (f, b) => {
    const o = 5 + 7 * b;
    return {
      pos: new THREE.Vector3(f[o] * unit, f[o + 1] * unit, f[o + 2] * unit),
      quat: new THREE.Quaternion(f[o + 4] * unit, f[o + 5] * unit, f[o + 6] * unit, f[o + 3] * unit).normalize(),
    };
  };

  // --- the scene -------------------------------------------------------------------
  const canvas = root.querySelector("#replay-view");
  const renderer = new THREE.WebGLRenderer({canvas: canvas, antialias: true, preserveDrawingBuffer: true});
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setSize(canvas.width, canvas.height, false);
  renderer.setClearColor(0xdce8f5);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(40, canvas.width / canvas.height, 0.03, 200);
  camera.up.set(0, 0, 1);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 0.75));
  const sun = new THREE.DirectionalLight(0xffffff, 0.6);
  sun.position.set(1, -2, 4);
  scene.add(sun);

  const material = (rgba) => new THREE.MeshLambertMaterial({
    color: new THREE.Color(rgba[0], rgba[1], rgba[2]), transparent: rgba[3] < 1, opacity: rgba[3]});

  // MuJoCo's cylinders and capsules run along z, three.js's along y
  const alongZ = (geometry) => geometry.rotateX(Math.PI / 2);

  // a flat ground as a grid: 0.1 m lines and a darker line every 1 m (the
  // ground pushed back in depth, so that the lines stay in front of it)
  function plane(e) {
    const group = new THREE.Group();
    const half = e.size[0] > 0 ? e.size[0] : 25, halfY = e.size[1] > 0 ? e.size[1] : 25;
    const grid = Math.ceil(Math.min(half, halfY, 12));
    const ground = new THREE.Mesh(new THREE.PlaneGeometry(2 * half, 2 * halfY),
                                  new THREE.MeshLambertMaterial({color: 0xb8bcc0, polygonOffset: true,
                                                                 polygonOffsetFactor: 2, polygonOffsetUnits: 2}));
    group.add(ground);
    for (const [step, colour, lift] of [[0.1, 0x9ca0a6, 0.001], [1, 0x60656b, 0.0015]]) {
      // lifted above the ground by more than a 16-bit depth buffer tells apart
      // in pieces of 1 m: Chromium's software WebGL drops long lines that
      // pass behind the camera
      const n = Math.round(grid / step), points = [];
      for (let i = -n; i <= n; ++i)
        for (let a = -grid; a < grid; ++a) points.push(i * step, a, lift, i * step, a + 1, lift, a, i * step, lift, a + 1, i * step, lift);
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(points), 3));
      group.add(new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({color: colour})));
    }
    return group;
  }

  function hfield(e) {
    const h = e.hfield;
    const positions = new Float32Array(h.nx * h.ny * 3);
    for (let j = 0; j < h.ny; ++j)
      for (let i = 0; i < h.nx; ++i) {
        const k = j * h.nx + i;
        positions.set([h.x0 + i * h.dx, h.y0 + j * h.dy, h.z[k] * unit], 3 * k);
      }
    const index = [];
    for (let j = 0; j + 1 < h.ny; ++j)
      for (let i = 0; i + 1 < h.nx; ++i) {
        const a = j * h.nx + i, b = a + 1, c = a + h.nx, d = c + 1;
        index.push(a, b, d, a, d, c);
      }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
    geometry.setIndex(index);
    geometry.computeVertexNormals();
    return new THREE.Mesh(geometry, new THREE.MeshLambertMaterial({color: 0xb0b4b8}));
  }

  // one element of the model as a three.js object in its body's frame
  function shape(e) {
    const s = e.size, m = material(e.rgba);
    switch (e.type) {
      case "plane": return plane(e);
      case "hfield": return e.hfield ? hfield(e) : null;
      case "sphere": return new THREE.Mesh(new THREE.SphereGeometry(s[0], 16, 12), m);
      case "ellipsoid": {
        const mesh = new THREE.Mesh(new THREE.SphereGeometry(1, 16, 12), m);
        mesh.scale.set(s[0], s[1], s[2]);
        return mesh;
      }
      case "box": return new THREE.Mesh(new THREE.BoxGeometry(2 * s[0], 2 * s[1], 2 * s[2]), m);
      case "cylinder": return new THREE.Mesh(alongZ(new THREE.CylinderGeometry(s[0], s[0], 2 * s[1], 16)), m);
      case "capsule": {
        const group = new THREE.Group();
        group.add(new THREE.Mesh(alongZ(new THREE.CylinderGeometry(s[0], s[0], 2 * s[1], 12, 1, true)), m));
        for (const end of [-1, 1]) {
          const cap = new THREE.Mesh(new THREE.SphereGeometry(s[0], 12, 8), m);
          cap.position.z = end * s[1];
          group.add(cap);
        }
        return group;
      }
      default: return null;  // meshes are not in the replay
    }
  }

  const bodies = [];
  for (let b = 0; b < nBodies; ++b) {
    const group = new THREE.Group();
    bodies.push(group);
    scene.add(group);
  }
  const footLocal = {};  // leg -> [body, position in the body's frame]
  const footRadius = {};
  for (const e of data.elements) {
    const object = shape(e);
    if (object) {
      object.position.add(new THREE.Vector3(e.pos[0], e.pos[1], e.pos[2]));
      object.quaternion.copy(new THREE.Quaternion(e.quat[1], e.quat[2], e.quat[3], e.quat[0]));
      (e.body >= 0 ? bodies[e.body] : scene).add(object);
    }
    const foot = data.feet.indexOf(e.name);
    if (foot >= 0 && !e.site) {
      footLocal[data.legs[foot]] = [e.body, new THREE.Vector3(e.pos[0], e.pos[1], e.pos[2])];
      footRadius[data.legs[foot]] = e.size[0];
    }
  }

  // contact markers, the centre of mass and its ground projection, the support polygon
  const disc = (radius, colour) => {
    const mesh = new THREE.Mesh(new THREE.CircleGeometry(radius, 24),
                                new THREE.MeshBasicMaterial({color: colour, side: THREE.DoubleSide}));
    scene.add(mesh);
    return mesh;
  };
  const markers = {};
  for (const leg of data.legs) markers[leg] = disc(0.02, 0xd02020);
  const comBall = new THREE.Mesh(new THREE.SphereGeometry(0.012, 16, 12), new THREE.MeshBasicMaterial({color: 0x1040c0}));
  scene.add(comBall);
  const comGround = disc(0.014, 0x1040c0);
  const lineOf = (colour, points) => {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(3 * points), 3));
    return new THREE.Line(geometry, new THREE.LineBasicMaterial({color: colour}));
  };
  const comDrop = lineOf(0x1040c0, 2);
  scene.add(comDrop);
  const polygon = lineOf(0x1040c0, 7);
  scene.add(polygon);
  const fill = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.MeshBasicMaterial(
    {color: 0x4080ff, transparent: true, opacity: 0.25, side: THREE.DoubleSide, depthWrite: false}));
  scene.add(fill);

  // the convex hull of points [x, y], counter-clockwise (Andrew's monotone chain)
  function hull(points) {
    const p = points.slice().sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    if (p.length < 3) return p;
    const cross = (o, a, b) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    const lower = [], upper = [];
    for (const q of p) {
      while (lower.length >= 2 && cross(lower[lower.length - 2], lower[lower.length - 1], q) <= 0) lower.pop();
      lower.push(q);
    }
    for (const q of p.slice().reverse()) {
      while (upper.length >= 2 && cross(upper[upper.length - 2], upper[upper.length - 1], q) <= 0) upper.pop();
      upper.push(q);
    }
    return lower.slice(0, -1).concat(upper.slice(0, -1));
  }

  // --- the pose at a time ------------------------------------------------------------
  const controls = new THREE.OrbitControls(camera, canvas);
  controls.enableDamping = false;
  const follow = root.querySelector("#replay-follow");
  let shown = -1;
  const torso = new THREE.Vector3();

  function pose(k) {
    const f = frames[k];
    for (let b = 0; b < nBodies; ++b) {
      const p = bodyPose(f, b);
      bodies[b].position.copy(p.pos);
      bodies[b].quaternion.copy(p.quat);
    }
    // feet in contact: a marker on the ground under each, the polygon they span
    const down = [];
    let groundSum = 0;
    for (const leg of data.legs) {
      const marker = markers[leg];
      const local = footLocal[leg];
      const touching = (f[1] >> legIndex(leg)) & 1;
      marker.visible = Boolean(touching && local);
      if (!marker.visible) continue;
      const p = bodyPose(f, local[0]);
      const at = local[1].clone().applyQuaternion(p.quat).add(p.pos);
      const ground = at.z - footRadius[leg];
      marker.position.set(at.x, at.y, ground + 0.002);
      down.push([at.x, at.y]);
      groundSum += ground;
    }
    const groundZ = down.length ? groundSum / down.length : 0;
    const com = new THREE.Vector3(f[2] * unit, f[3] * unit, f[4] * unit);
    comBall.position.copy(com);
    comGround.position.set(com.x, com.y, groundZ + 0.003);
    comDrop.geometry.attributes.position.array.set([com.x, com.y, com.z, com.x, com.y, groundZ + 0.003]);
    comDrop.geometry.attributes.position.needsUpdate = true;
    const corners = hull(down);
    const line = polygon.geometry.attributes.position;
    line.array.fill(0);
    corners.concat(corners.length ? [corners[0]] : []).forEach((c, i) => line.array.set([c[0], c[1], groundZ + 0.0025], 3 * i));
    line.needsUpdate = true;
    polygon.geometry.setDrawRange(0, corners.length >= 2 ? corners.length + 1 : 0);
    const triangles = [];
    for (let i = 1; i + 1 < corners.length; ++i)
      for (const c of [corners[0], corners[i], corners[i + 1]]) triangles.push(c[0], c[1], groundZ + 0.002);
    fill.geometry.dispose();
    fill.geometry = new THREE.BufferGeometry();
    fill.geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(triangles), 3));

    // the view follows the torso: camera and target move with it
    const p0 = bodyPose(f, 0).pos;
    if (follow.checked && shown >= 0) {
      const moved = p0.clone().sub(torso);
      camera.position.add(moved);
      controls.target.add(moved);
    }
    torso.copy(p0);
    shown = k;
  }

  // --- each leg's stance, as the gait measures have it -----------------------------
  // The page gives the state log's stance bouts (data.stance, ms), made by the
  // gait measures' one chatter filter; without them the same filter runs on
  // the frames' own contact flags: first every gap under chatter_s between
  // two contact runs is closed, then every touch still shorter is dropped.
  const chatterS = typeof data.chatter_s === "number" ? data.chatter_s : 0;
  function stanceBouts(times, on, dt) {
    const touches = [];
    let start = -1;
    for (let k = 0; k <= on.length; ++k) {
      const down = k < on.length && on[k];
      if (down && start < 0) start = k;
      if (!down && start >= 0) {
        touches.push([start, k - 1]);
        start = -1;
      }
    }
    const merged = [];
    for (const touch of touches) {
      const last = merged[merged.length - 1];
      if (last && times[touch[0]] - times[last[1]] - dt < chatterS - 1e-9) last[1] = touch[1];
      else merged.push(touch.slice());
    }
    return merged.filter(([a, b]) => times[b] - times[a] + dt >= chatterS - 1e-9)
      .map(([a, b]) => [times[a], times[b] + dt]);
  }
  const frameTimes = frames.map((f) => f[0] / 1000);
  const stance = {};
  for (const leg of data.legs) {
    const given = data.stance && data.stance[leg];
    stance[leg] = Array.isArray(given) ? given.map(([a, b]) => [a / 1000, b / 1000])
      : stanceBouts(frameTimes, frames.map((f) => (f[1] >> legIndex(leg)) & 1), frameS);
  }

  // --- the gait strip: stance (black) of each leg over the run, the cursor at the time
  const strip = root.querySelector("#replay-gait");
  const stripCtx = strip.getContext("2d");
  const LEFT = 34, TOP = 4, ROW = 14, AXIS = 16;
  const plotW = strip.width - LEFT - 8;
  const xOf = (t) => LEFT + (endT > 0 ? t / endT : 0) * plotW;
  const base = document.createElement("canvas");
  base.width = strip.width;
  base.height = strip.height;
  (function drawStrip() {
    const g = base.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, base.width, base.height);
    g.font = "11px sans-serif";
    g.fillStyle = "#000";
    LEG_ROWS.forEach((leg, row) => {
      const y = TOP + row * ROW;
      g.fillStyle = "#222";
      g.fillText(leg, 4, y + ROW - 3);
      for (const [a, b] of stance[leg] || []) g.fillRect(xOf(a), y + 2, Math.max(1, xOf(b) - xOf(a)), ROW - 4);
    });
    const axisY = TOP + LEG_ROWS.length * ROW + 2;
    g.strokeStyle = "#888";
    g.beginPath();
    g.moveTo(LEFT, axisY);
    g.lineTo(LEFT + plotW, axisY);
    g.stroke();
    const tick = endT > 60 ? 10 : endT > 20 ? 5 : endT > 8 ? 2 : 1;
    g.fillStyle = "#444";
    for (let t = 0; t <= endT + 1e-9; t += tick) {
      g.fillRect(xOf(t), axisY, 1, 4);
      g.fillText(`${t}`, xOf(t) - 4, axisY + AXIS - 3);
    }
    g.fillText("s", LEFT + plotW - 2, axisY + AXIS - 3);
  })();

  function drawCursor(t) {
    stripCtx.drawImage(base, 0, 0);
    stripCtx.fillStyle = "#d02020";
    stripCtx.fillRect(Math.round(xOf(t)) - 1, 0, 2, TOP + LEG_ROWS.length * ROW + 2);
  }

  // --- time, play, pause, speed ------------------------------------------------------
  const slider = root.querySelector("#replay-slider");
  const play = root.querySelector("#replay-play");
  const speed = root.querySelector("#replay-speed");
  const clock = root.querySelector("#replay-time");
  slider.max = String(endT);
  slider.step = String(frameS);
  let t = 0;
  let playing = false;
  let last = null;

  function show(time) {
    t = Math.max(0, Math.min(endT, time));
    const k = frameAt(t);
    if (k !== shown) pose(k);
    slider.value = String(t);
    clock.textContent = `t = ${t.toFixed(3)} s`;
    drawCursor(t);
    controls.update();
    renderer.render(scene, camera);
  }

  function setPlaying(on) {
    playing = on;
    play.textContent = on ? "Pause" : "Play";
    last = null;
    if (on) {
      if (t >= endT) t = 0;
      requestAnimationFrame(tick);
    }
  }

  function tick(now) {
    if (!playing) return;
    if (last !== null) show(t + (now - last) / 1000 * Number(speed.value));
    last = now;
    if (t >= endT) setPlaying(false);
    else requestAnimationFrame(tick);
  }

  play.addEventListener("click", () => setPlaying(!playing));
  slider.addEventListener("input", () => show(Number(slider.value)));
  strip.addEventListener("click", (event) => {
    const box = strip.getBoundingClientRect();
    const x = (event.clientX - box.left) * strip.width / box.width;
    show((x - LEFT) / plotW * endT);
  });
  controls.addEventListener("change", () => renderer.render(scene, camera));

  // report.html#t=12.5: paused at 12.5 s
  function fromAddress() {
    const m = /(?:^#|&)t=([0-9]*\.?[0-9]+)/.exec(window.location.hash);
    if (!m) return false;
    setPlaying(false);
    show(Number(m[1]));
    return true;
  }
  window.addEventListener("hashchange", fromAddress);

  // the first view: behind the robot's right side, as the video's camera
  pose(0);
  const start = bodyPose(frames[0], 0).pos;
  controls.target.copy(start);
  camera.position.copy(start).add(new THREE.Vector3(-0.85, -0.85, 0.5));
  if (!fromAddress()) show(0);

  // for tests and the console: the time, the torso's position, a seek
  window.hexapodReplay = {
    time: () => t,
    torso: () => [torso.x, torso.y, torso.z],
    seek: (time) => show(time),
    end: endT,
    stance: () => stance,
    fromStateLog: Array.isArray(data.stance && data.stance[data.legs[0]]),
  };
})();
