||set||title||Assistant settings||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Assistant settings</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<p>The screening assistant sends an introduction offer to senders it does not know, holds their mail and reports to you. These settings are the ones it uses for ||real_name|| &lt;||dflt_reply||&gt;.</p>
<dl class="sent" aria-label="What the assistant has done">
<dt>Last check</dt>
||ifdef||k_last_check||
<dd>||k_last_check||</dd>
||else||
<dd>Not yet</dd>
||endif||
<dt>Messages held now</dt><dd>||k_current_held||</dd>
<dt>Hostile messages removed</dt><dd>||k_hostiles_removed||</dd>
<dt>Introduction offers sent</dt><dd>||k_intros_sent||</dd>
</dl>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<fieldset>
<legend>Timing</legend>
<label>Check the mailbox every (minutes)
<input type="text" name="k_check_mins" value="||k_check_mins||" inputmode="numeric" pattern="[0-9]*" maxlength="6">
</label>
<label>Report every (days)
<input type="text" name="k_report_days" value="||k_report_days||" inputmode="numeric" pattern="[0-9]*" maxlength="4">
</label>
<label>Keep held mail for (days)
<input type="text" name="k_hold_days" value="||k_hold_days||" inputmode="numeric" pattern="[0-9]*" maxlength="4">
</label>
<label>Reload the message list every (seconds, 0 for never)
<input type="text" name="refresh" value="||refresh||" inputmode="numeric" pattern="[0-9]*" maxlength="6">
</label>
</fieldset>
<fieldset>
<legend>Introduction offer</legend>
<label>Text sent to a sender the assistant does not know
<textarea name="k_offer" rows="6" style="width: 100%; font: inherit">||k_offer||</textarea>
</label>
</fieldset>
<fieldset>
<legend>Senders</legend>
<label>Friends (one address a line)
<textarea name="k_friends" rows="4" spellcheck="false" style="width: 100%; font: inherit">||k_friends||</textarea>
</label>
<label>Friends by pattern (one a line, such as *@example.org)
<textarea name="k_wild_friends" rows="3" spellcheck="false" style="width: 100%; font: inherit">||k_wild_friends||</textarea>
</label>
<label>Hostile senders (one address a line)
<textarea name="k_hostile" rows="4" spellcheck="false" style="width: 100%; font: inherit">||k_hostile||</textarea>
</label>
<label>Hostile senders by pattern (one a line)
<textarea name="k_wild_hostile" rows="3" spellcheck="false" style="width: 100%; font: inherit">||k_wild_hostile||</textarea>
</label>
</fieldset>
<div class="buttons"><button type="submit" name="savekconf" value="Save">Save assistant settings</button></div>
</form>
<h2>Site defaults</h2>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<p>Replaces all of these settings, your lists and the assistant's counts with the site's defaults.</p>
<div class="buttons"><button type="submit" name="dfltkconf" value="Defaults" class="second">Restore the site defaults</button></div>
</form>
<p><a href="||action||?cmd=config&amp;utoken=||utoken||">Back to the settings</a></p>
</main>
||include||foot.inc||
