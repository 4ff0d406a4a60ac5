// The walk's figures of a run's page, drawn on canvases from the data beside
// the page (walk_data.js: window.HEXAPOD_WALK, written by tools/report from the
// state log's checked numbers). Each figure is a <canvas data-walk-figure=NAME>
// with a "Save as PNG" button beside it; the PNG is drawn again at twice the
// size, so that it prints sharp. Nothing is loaded from elsewhere: the page
// works from file://.
(function () {
  "use strict";
  const W = window.HEXAPOD_WALK;
  if (!W) return;
  const FONT = "sans-serif";
  const RED = "#d62728";
  // gnuplot's default line colours, as the PNG figures have them
  const COLOURS = ["#9400d3", "#009e73", "#56b4e9", "#e69f00", "#f0e442", "#0072b2", "#e51e10"];
  const parts = W.parts;
  const t = W.t_ms.map((v) => v / 1000);
  const series = (values) => values.map((v) => v / parts);
  const torso = {
    x: series(W.x), left: series(W.left), height: series(W.height),
    roll: series(W.roll), pitch: series(W.pitch), yaw: series(W.yaw),
  };

  // --- axes -----------------------------------------------------------------

  // about n round steps from lo to hi
  function ticks(lo, hi, n) {
    const span = hi - lo;
    if (!(span > 0)) return [lo];
    const raw = span / n;
    const mag = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 2.5, 5, 10].map((k) => k * mag).find((s) => s >= raw) || 10 * mag;
    const out = [];
    for (let v = Math.ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  }

  // v with the decimals its tick step needs (0.25: two)
  function label(v, step) {
    let digits = 0;
    while (digits < 6 && Math.abs(step * 10 ** digits - Math.round(step * 10 ** digits)) > 1e-6 * 10 ** digits) ++digits;
    return v.toFixed(digits);
  }

  function extent(lists) {
    let lo = Infinity, hi = -Infinity;
    for (const list of lists) for (const v of list) if (v !== null && isFinite(v)) { if (v < lo) lo = v; if (v > hi) hi = v; }
    if (!(hi >= lo)) return [-1, 1];
    if (hi === lo) return [lo - 0.5, hi + 0.5];
    const pad = 0.05 * (hi - lo);
    return [lo - pad, hi + pad];
  }

  // one plot in the box {x, y, w, h} of the figure: a title, axes with their
  // labels and grid, the plot's own drawing (draw(map), clipped to the plot
  // area) and a legend below it (entries {text, colour, width, dash, kind})
  function plot(ctx, box, o) {
    const left = box.x + (o.margin || 78), right = box.x + box.w - 16;
    const top = box.y + 30, bottom = box.y + box.h - 44 - (o.legend && o.legend.length ? 22 : 0);
    const [x0, x1] = o.x, [y0, y1] = o.y;
    const map = {
      x: (v) => left + (v - x0) / (x1 - x0) * (right - left),
      y: (v) => bottom - (v - y0) / (y1 - y0) * (bottom - top),
      left, right, top, bottom, ctx,
    };
    ctx.save();
    ctx.fillStyle = "#000";
    ctx.font = `bold 14px ${FONT}`;
    ctx.textAlign = "center";
    ctx.textBaseline = "alphabetic";
    ctx.fillText(o.title, (left + right) / 2, box.y + 18);
    ctx.font = `12px ${FONT}`;
    // the grid and the ticks' labels
    ctx.strokeStyle = "#d8d8d8";
    ctx.lineWidth = 1;
    const xt = o.xticks || ticks(x0, x1, 10);
    const xstep = xt.length > 1 ? xt[1] - xt[0] : 1;
    ctx.textBaseline = "top";
    for (const v of xt) {
      const px = map.x(v);
      if (px < left - 0.5 || px > right + 0.5) continue;
      ctx.beginPath(); ctx.moveTo(px, top); ctx.lineTo(px, bottom); ctx.stroke();
      ctx.fillText(label(v, xstep), px, bottom + 4);
    }
    const yt = o.yticks || ticks(y0, y1, 6).map((v, k, all) => [v, label(v, all.length > 1 ? all[1] - all[0] : 1)]);
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    for (const [v, text] of yt) {
      const py = map.y(v);
      if (py < top - 0.5 || py > bottom + 0.5) continue;
      if (o.ygrid !== false) { ctx.beginPath(); ctx.moveTo(left, py); ctx.lineTo(right, py); ctx.stroke(); }
      ctx.fillText(text, left - 5, py);
    }
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    ctx.fillText(o.xlabel, (left + right) / 2, bottom + 19);
    ctx.save();
    ctx.translate(box.x + 14, (top + bottom) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText(o.ylabel, 0, -6);
    ctx.restore();
    // the plot, clipped to its area
    ctx.save();
    ctx.beginPath(); ctx.rect(left, top, right - left, bottom - top); ctx.clip();
    o.draw(map);
    if (o.warmUp && W.warm_up >= x0 && W.warm_up <= x1) vertical(map, W.warm_up, RED, 2, [7, 5]);
    ctx.restore();
    ctx.strokeStyle = "#000";
    ctx.strokeRect(left, top, right - left, bottom - top);
    if (o.legend) legend(ctx, o.legend, (left + right) / 2, box.y + box.h - 14);
    ctx.restore();
  }

  function legend(ctx, entries, centre, y) {
    ctx.font = `12px ${FONT}`;
    const widths = entries.map((e) => 34 + ctx.measureText(e.text).width + 18);
    let x = centre - widths.reduce((a, b) => a + b, 0) / 2;
    ctx.textAlign = "left";
    ctx.textBaseline = "middle";
    entries.forEach((e, k) => {
      ctx.save();
      ctx.strokeStyle = ctx.fillStyle = e.colour;
      ctx.lineWidth = e.width || 1.5;
      ctx.setLineDash(e.dash || []);
      if (e.kind === "box") ctx.fillRect(x, y - 5, 26, 10);
      else if (e.kind === "point") { dot(ctx, x + 13, y, 4); }
      else { ctx.beginPath(); ctx.moveTo(x, y); ctx.lineTo(x + 26, y); ctx.stroke(); }
      ctx.restore();
      ctx.fillStyle = "#000";
      ctx.fillText(e.text, x + 32, y);
      x += widths[k];
    });
  }

  function dot(ctx, x, y, r) {
    ctx.beginPath(); ctx.arc(x, y, r, 0, 2 * Math.PI); ctx.fill();
  }

  function vertical(map, v, colour, width, dash) {
    const ctx = map.ctx;
    ctx.save();
    ctx.strokeStyle = colour; ctx.lineWidth = width; ctx.setLineDash(dash || []);
    ctx.beginPath(); ctx.moveTo(map.x(v), map.top); ctx.lineTo(map.x(v), map.bottom); ctx.stroke();
    ctx.restore();
  }

  // a line through (xs[i], ys[i]) from row first to row last; a null or
  // non-finite value breaks it
  function line(map, xs, ys, colour, width, first, last) {
    const ctx = map.ctx;
    ctx.save();
    ctx.strokeStyle = colour; ctx.lineWidth = width; ctx.lineJoin = "round";
    ctx.beginPath();
    let pen = false;
    for (let i = first || 0; i <= (last === undefined ? xs.length - 1 : last); ++i) {
      const y = ys[i];
      if (y === null || !isFinite(y)) { pen = false; continue; }
      const px = map.x(xs[i]), py = map.y(y);
      if (pen) ctx.lineTo(px, py); else ctx.moveTo(px, py);
      pen = true;
    }
    ctx.stroke();
    ctx.restore();
  }

  // --- the figures ------------------------------------------------------------

  const WARM_UP_KEY = {text: "end of the warm-up", colour: RED, width: 2, dash: [7, 5]};

  function diagram(from, to, title) {
    return (ctx, w, h) => {
      const shown = W.warm_up >= from && W.warm_up <= to;
      plot(ctx, {x: 0, y: 0, w, h}, {
        title: title + (shown ? "" : ` (the warm-up ended at ${W.warm_up} s)`),
        xlabel: "time (s)", ylabel: "leg", x: [from, to], y: [0.4, 6.6], ygrid: false,
        yticks: W.rows.map((name, k) => [6 - k, name]), warmUp: true, margin: 150,
        legend: [{text: "stance (foot on the ground; blank: swing)", colour: "#202020", kind: "box"},
                 {text: "commanded swing (knee set-point lifted)", colour: "#1f77b4", kind: "box"}]
          .concat(shown ? [WARM_UP_KEY] : []),
        draw: (map) => {
          for (const [a, b, row] of W.stance) {
            map.ctx.fillStyle = "#202020";
            map.ctx.fillRect(map.x(a), map.y(row + 0.34), Math.max(0.5, map.x(b) - map.x(a)), map.y(row - 0.34) - map.y(row + 0.34));
          }
          for (const [a, b, row] of W.lifts) {
            map.ctx.fillStyle = "#1f77b4";
            map.ctx.fillRect(map.x(a), map.y(row - 0.36), Math.max(0.5, map.x(b) - map.x(a)), map.y(row - 0.44) - map.y(row - 0.36));
          }
        },
      });
    };
  }

  function track(ctx, w, h) {
    const [x0, x1, y0, y1] = W.track_frame;
    // the same scale on both axes: the frame's shape follows the plot area's
    const area = {w: w - 94, h: h - 96};
    const scale = Math.min(area.w / (x1 - x0), area.h / (y1 - y0));
    const xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
    const xr = [xm - area.w / scale / 2, xm + area.w / scale / 2], yr = [ym - area.h / scale / 2, ym + area.h / scale / 2];
    const n = t.length - 1, split = Math.min(W.split, n);
    const legend = W.objects.length ? [{text: "the world's objects (outlines)", colour: "#8c564b"}] : [];
    plot(ctx, {x: 0, y: 0, w, h}, {
      title: "Torso track seen from above (same scale on both axes)",
      xlabel: "forward, x (m)", ylabel: "to the left, -z (m)", x: xr, y: yr,
      legend: legend.concat([{text: "warm-up", colour: "#999999", width: 2}, {text: "walking (after the warm-up)", colour: "#1f77b4", width: 2},
                             {text: "start", colour: "#2ca02c", kind: "point"}, {text: "end of the warm-up", colour: RED, kind: "point"},
                             {text: "end", colour: "#000000", kind: "point"}]),
      draw: (map) => {
        for (const o of W.objects) line(map, o.map((p) => p[0]), o.map((p) => p[1]), "#8c564b", 1.5);
        line(map, torso.x, torso.left, "#999999", 2, 0, split);
        if (split < n) line(map, torso.x, torso.left, "#1f77b4", 2, split, n);
        const marks = [[0, "#2ca02c"]].concat(W.split <= n ? [[split, RED]] : []).concat([[n, "#000000"]]);
        for (const [i, colour] of marks) { map.ctx.fillStyle = colour; dot(map.ctx, map.x(torso.x[i]), map.y(torso.left[i]), 5); }
      },
    });
  }

  function attitude(ctx, w, h) {
    const x = [t[0], t[t.length - 1]];
    plot(ctx, {x: 0, y: 0, w, h: h / 2}, {
      title: "torso height (GPS y)", xlabel: "time (s)", ylabel: "height (m)", x, y: extent([torso.height]), warmUp: true,
      legend: [{text: "torso centre height", colour: "#1f77b4"}, WARM_UP_KEY],
      draw: (map) => line(map, t, torso.height, "#1f77b4", 1.5),
    });
    const angles = [["roll (+: right side down)", torso.roll], ["pitch (+: front down)", torso.pitch], ["yaw (+: turned left)", torso.yaw]];
    plot(ctx, {x: 0, y: h / 2, w, h: h / 2}, {
      title: "attitude", xlabel: "time (s)", ylabel: "angle (degrees)", x, y: extent(angles.map((a) => a[1])), warmUp: true,
      legend: angles.map(([text], k) => ({text, colour: COLOURS[k]})).concat([WARM_UP_KEY]),
      draw: (map) => angles.forEach(([, values], k) => line(map, t, values, COLOURS[k], 1.5)),
    });
  }

  function joints(ctx, w, h) {
    const x = [t[0], t[t.length - 1]];
    const head = 56, rows = 6, cell = (h - head) / rows;
    ctx.fillStyle = "#000";
    ctx.font = `bold 14px ${FONT}`;
    ctx.textAlign = "center";
    ctx.fillText("Joint angles against their set-points (left column hips, right column knees)", w / 2, 20);
    legend(ctx, [{text: "set-point", colour: "#ffb366", width: 3.5}, {text: "angle", colour: "#1f4e9c", width: 1},
                 {text: "warm-up end", colour: RED, width: 2, dash: [7, 5]}], w / 2, 40);
    W.joints.forEach((j, k) => {
      const box = {x: (k % 2) * w / 2, y: head + Math.floor(k / 2) * cell, w: w / 2, h: cell};
      if (!j.q) {
        plot(ctx, box, {title: `${j.title}: no motor (removed)`, xlabel: "time (s)", ylabel: "angle (rad)", x, y: [-1, 1], draw: () => {}});
        return;
      }
      const q = series(j.q), setpoint = series(j.setpoint);
      plot(ctx, box, {
        title: j.title, xlabel: "time (s)", ylabel: "angle (rad)", x, y: extent([q, setpoint]), warmUp: true,
        draw: (map) => { line(map, t, setpoint, "#ffb366", 3.5); line(map, t, q, "#1f4e9c", 1); },
      });
    });
  }

  function phases(ctx, w, h) {
    const x = [W.phase_from, t[t.length - 1]];
    const starts = W.phases.map((row) => row[0]);
    const legend = W.phase_legs.map((leg, k) => ({text: leg, colour: COLOURS[k], kind: "point"}));
    if (W.pushes.length) legend.push({text: "push", colour: "rgba(255, 127, 14, 0.35)", kind: "box"});
    if (W.steady) legend.push({text: "steady window", colour: "#2ca02c", dash: [2, 3]});
    plot(ctx, {x: 0, y: 0, w, h}, {
      title: "Each leg's lift phase in r0's stride, stride by stride",
      xlabel: "the stride's start: r0's lift (s)", ylabel: "lift phase after r0 (degrees)", x, y: [0, 360],
      yticks: [0, 60, 120, 180, 240, 300, 360].map((v) => [v, String(v)]), legend,
      draw: (map) => {
        for (const [a, b] of W.pushes) {
          map.ctx.fillStyle = "rgba(255, 127, 14, 0.35)";
          map.ctx.fillRect(map.x(a), map.top, map.x(b) - map.x(a), map.bottom - map.top);
        }
        if (W.steady) W.steady.forEach((v) => vertical(map, v, "#2ca02c", 1.5, [2, 3]));
        W.phase_legs.forEach((leg, k) => {
          const values = W.phases.map((row) => row[k + 1]);
          line(map, starts, values, COLOURS[k], 1.5);
          map.ctx.fillStyle = COLOURS[k];
          values.forEach((v, i) => { if (v !== null) dot(map.ctx, map.x(starts[i]), map.y(v), 3); });
        });
      },
    });
  }

  const [s0, s1] = W.strides;
  const FIGURES = {
    gait_diagram_strides: diagram(s0, s1, `Gait diagram over ${W.strides_count} strides (${s0.toFixed(1)} s to ${s1.toFixed(1)} s)`),
    gait_diagram: diagram(t[0] - W.dt, t[t.length - 1], "Gait diagram: stance of the six legs, whole run"),
    track, attitude, joints, phases,
  };

  // a figure on a canvas of its own size times scale, on a white ground
  function render(canvas, name, scale) {
    const w = Number(canvas.dataset.width), h = Number(canvas.dataset.height);
    canvas.width = Math.round(w * scale);
    canvas.height = Math.round(h * scale);
    const ctx = canvas.getContext("2d");
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    FIGURES[name](ctx, w, h);
  }

  function save(canvas, name) {
    const copy = document.createElement("canvas");
    copy.dataset.width = canvas.dataset.width;
    copy.dataset.height = canvas.dataset.height;
    render(copy, name, 2);
    copy.toBlob((blob) => {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      a.download = `${name}.png`;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, "image/png");
  }

  const drawn = [];
  for (const canvas of document.querySelectorAll("canvas[data-walk-figure]")) {
    const name = canvas.dataset.walkFigure;
    if (!FIGURES[name]) continue;
    render(canvas, name, window.devicePixelRatio > 1 ? 2 : 1);
    drawn.push(name);
    const button = document.querySelector(`button[data-walk-save="${name}"]`);
    if (button) button.addEventListener("click", () => save(canvas, name));
  }
  // for the page's tests: what was drawn, and a figure drawn at a given scale
  window.hexapodWalk = {drawn, render};
})();
